// The relay's side of the relay benchmarks: the relay library alone, on
// the program's socket loop, with nothing logged, between the load
// generator and an upstream server.
//
//   relay_bench --target PORT [--host A] [--delay MS]
//
// Listens on every local address at a port the system picks and prints
// "port=N"; each client gets its own connection to A (127.0.0.1 unless
// given) at PORT; --delay holds each chunk toward the target MS
// milliseconds. Relays until its standard input closes or it gets
// SIGTERM, then prints "pairs_left=N".
#include "Relay.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString host = QStringLiteral("127.0.0.1");
    int target = 0;
    int delayMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--target") == 0)
            target = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--host") == 0)
            host = QString::fromLatin1(argv[i + 1]);
        else if (std::strcmp(argv[i], "--delay") == 0)
            delayMs = std::atoi(argv[i + 1]);
    }
    if (target <= 0) {
        std::fprintf(stderr, "usage: relay_bench --target PORT [--host A]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Relay relay;
    relay.setTarget(host, target);
    relay.setLocalPort(0);
    relay.setShaping(RelayDirection::ToServer, {delayMs, 0, false});
    if (relay.setActive(true)) {
        std::fprintf(stderr, "relay_bench: cannot listen\n");
        return 1;
    }
    std::printf("port=%u\n", unsigned(relay.LocalPort()));
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            app.quit();
    });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    app.exec();
    std::printf("pairs_left=%d\n", relay.PairCount());
    return 0;
}
