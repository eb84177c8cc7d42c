// The send tools' repeat against the clock: the real window, headless, as a
// server repeating a byte every 10 ms to one loopback client for 10 000
// sends; prints the mean period the client saw and its error.
#include "Application.h"
#include "EntryField.h"
#include "MainWindow.h"
#include "RepeatTool.h"
#include "SendToolsPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    SetUpApplication();
    const int sends = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int periodMs = argc > 2 ? std::atoi(argv[2]) : 10;
    // Port 0 goes into the field before the click, and the field is read back after it, so the
    // client depends on the window showing there the port it really listens on.
    const auto window = CreateMainWindow();
    window->findChild<QLineEdit *>(QStringLiteral("EdtServerPort"))->setText(QStringLiteral("0"));
    window->findChild<QPushButton *>(QStringLiteral("BtnListen"))->click();
    const quint16 port = quint16(window->findChild<QLineEdit *>(QStringLiteral("EdtServerPort"))->text().toUInt());

    // Non-blocking, so the read loop below ends when the socket is empty instead of stalling the
    // event loop that the window runs on too.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);

    QElapsedTimer clock;
    qint64 first = -1, last = -1, received = 0;
    QSocketNotifier reader(fd, QSocketNotifier::Read);
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        // Bytes that arrive together share one timestamp; only the first and the last stamp count
        // toward the mean.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            const qint64 now = clock.nsecsElapsed();
            if (first < 0)
                first = now;
            last = now;
            received += n;
        }
        // One read can carry the total past sends, hence >=; the exit status still demands the
        // exact count.
        if (received >= sends)
            application.quit();
    });
    auto *tools = window->findChild<SendToolsPanel *>(QStringLiteral("ServerTools"));
    // One byte per send, so the bytes received count the sends.
    window->findChild<EntryField *>(QStringLiteral("EdtHEX"))->setText(QStringLiteral("55"));
    tools->findChild<QLineEdit *>(QStringLiteral("RepeatPeriod"))->setText(QString::number(periodMs));
    tools->findChild<QLineEdit *>(QStringLiteral("RepeatCount"))->setText(QString::number(sends));
    // The delay gives the event loop time to take the client's connection before the repeat
    // starts.
    QTimer::singleShot(200, [&] {
        clock.start();
        tools->findChild<QPushButton *>(QStringLiteral("BtnRepeat"))->click();
    });
    application.exec();
    // N sends have N - 1 gaps: 10000 sends spanning 99990 ms give 99990 / 9999 = 10 ms.
    const double mean = double(last - first) / 1e6 / double(sends - 1);
    std::printf("repeat sends=%d period_ms=%d received=%lld mean_period_ms=%.4f error_pct=%.3f\n", sends, periodMs,
                received, mean, 100.0 * (mean - periodMs) / periodMs);
    ::close(fd);
    // Success needs every byte and a mean within 1% of the period, 9.9 to 10.1 ms for 10.
    return received == sends && std::abs(mean - periodMs) <= periodMs / 100.0 ? 0 : 1;
}
