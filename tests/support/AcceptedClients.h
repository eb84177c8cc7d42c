#pragma once

#include "LoopbackClient.h"
#include "ServerSocket.h"

#include <QTest>

#include <memory>
#include <vector>

// A client connected to the server's port and accepted by it (the server
// counts one connection more), reading as the loop turns; nullptr when
// either failed within five seconds.
inline std::unique_ptr<LoopbackClient> connectClient(const TServerSocket &server, quint16 port,
                                                     const char *from = "127.0.0.1")
{
    const int before = server.ActiveConnections();
    auto client = std::make_unique<LoopbackClient>(port, LoopbackClient::Reading::AsTheLoopTurns, from);
    if (!client->connected)
        return nullptr;
    if (!QTest::qWaitFor([&] { return server.ActiveConnections() != before; }, 5000)
        || server.ActiveConnections() != before + 1)
        return nullptr;
    return client;
}

// count clients connected and accepted, in order; empty if any failed.
inline std::vector<std::unique_ptr<LoopbackClient>> connectClients(const TServerSocket &server, quint16 port, int count)
{
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int k = 0; k < count; ++k) {
        clients.push_back(connectClient(server, port));
        if (!clients.back())
            return {};
    }
    return clients;
}
