#pragma once

#include "ui_ClientOptionsPage.h"

#include <QWidget>

#include <optional>

struct ClientSocketOptions;

/* The client page's "选项": the local end to bind to before connecting,
   reconnecting by itself with its interval and the count of attempts, and
   the connection's keepalive and TCP_NODELAY. Read at each attempt; as at
   start, the page connects as it always has. */
class ClientOptionsPage final : public QWidget, private Ui::ClientOptionsPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientOptionsPage)

public:
    explicit ClientOptionsPage(QWidget *parent = nullptr);

    // The socket's options as set; none while 本地端口 holds no port.
    std::optional<ClientSocketOptions> socketOptions() const;
    bool reconnects() const;
    int reconnectIntervalMs() const;
    // Attempts made by reconnecting since 连接 was last clicked.
    void showReconnectCount(int count);
};
