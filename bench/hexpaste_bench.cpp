// hexpaste_bench: what a long paste into the server page's hex field costs.
//
//   hexpaste_bench [--digits N]      (default 10000000: 10 MB of hex text)
//
// Opens the main window headless, puts N hex digits on the clipboard (the hex
// of bytes that are text in code page 936: ASCII letters and double-byte
// characters, no zero byte), focuses EdtHEX and presses Ctrl+V. Measures the
// GUI thread from the key press until the window has repainted, with the
// conversion into EdtASCII in between, as elapsed time and as the process's
// CPU time (which a loaded machine disturbs less), and the resident memory
// that it leaves behind and at its peak (VmHWM, reset just before the press).
// Prints one line of key=value pairs starting with "hexpaste"; exact=1 when
// EdtHEX holds the pasted text and EdtASCII its text, character for
// character.

#include "AnsiText.h"
#include "Application.h"
#include "HexCodec.h"
#include "MainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>

namespace {

// A field of /proc/self/status, in kB.
long statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// VmHWM starts again from the current resident size.
void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// Bytes that decode as GBK text without a zero byte: runs of ASCII letters
// and digits with a double-byte character now and then.
QByteArray textBytes(qsizetype count)
{
    static const char ascii[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
    QByteArray bytes;
    bytes.reserve(count);
    quint32 state = 12345;
    while (bytes.size() < count) {
        state = state * 1664525u + 1013904223u;
        if (bytes.size() + 2 <= count && (state >> 24) < 16) {
            bytes.append(char(0xB0 + (state >> 8) % 0x27));
            bytes.append(char(0xA1 + (state >> 16) % 0x5E));
        } else {
            bytes.append(ascii[(state >> 8) % (sizeof ascii - 1)]);
        }
    }
    return bytes;
}

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    qsizetype digits = 10'000'000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--digits") == 0 && i + 1 < argc) {
            digits = std::atoll(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: hexpaste_bench [--digits N]\n");
            return 2;
        }
    }

    QApplication app(argc, argv);
    SetUpApplication();
    const auto window = CreateMainWindow();
    window->show();
    QElapsedTimer waited;
    waited.start();
    while (!window->windowHandle()->isExposed() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    auto *hexField = window->findChild<QWidget *>(QStringLiteral("EdtHEX"));
    auto *textField = window->findChild<QWidget *>(QStringLiteral("EdtASCII"));
    if (!hexField || !textField) {
        std::fprintf(stderr, "hexpaste_bench: the window has no EdtHEX or EdtASCII\n");
        return 1;
    }

    QString expectedText;
    {
        const QByteArray bytes = textBytes(digits / 2);
        expectedText = TextOfAnsi(bytes);
        QGuiApplication::clipboard()->setText(QString::fromLatin1(HexOfBytes(bytes)));
    }
    hexField->setFocus(Qt::MouseFocusReason);
    settle();
    malloc_trim(0);
    const long rssBefore = statusKb("VmRSS");
    resetPeak();

    const double cpuBefore = cpuMs();
    QElapsedTimer timer;
    timer.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(hexField, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(hexField, &release);
    window->repaint();
    settle();
    const double guiMs = double(timer.nsecsElapsed()) / 1e6;
    const double cpuSpent = cpuMs() - cpuBefore;

    const long rssAfter = statusKb("VmRSS");
    const long peak = statusKb("VmHWM");
    const QString hex = hexField->property("text").toString();
    const bool exact = hex == QGuiApplication::clipboard()->text() && hex.size() == digits
        && textField->property("text").toString() == expectedText;
    std::printf("hexpaste digits=%lld gui_ms=%.1f cpu_ms=%.1f rss_growth_kb=%ld peak_growth_kb=%ld exact=%d\n",
                static_cast<long long>(digits), guiMs, cpuSpent, rssAfter - rssBefore, peak - rssBefore, exact ? 1 : 0);
    return exact ? 0 : 1;
}
