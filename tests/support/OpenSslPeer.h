#pragma once

#include "UnusedPort.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <memory>

// The openssl command line tool, started by a test as a peer (s_server,
// s_client) or to make keys and certificates, and ended by the test itself
// through its own process (never by name). OPENSSL_PROGRAM is the tool's
// path, as the test program's build defines it.
class OpenSslPeer final
{
public:
    explicit OpenSslPeer(const QStringList &arguments)
    {
        m_process.setProgram(QStringLiteral(OPENSSL_PROGRAM));
        m_process.setArguments(arguments);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { output += m_process.readAllStandardOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { errors += m_process.readAllStandardError(); });
        m_process.start();
        started = m_process.waitForStarted(10000);
    }
    ~OpenSslPeer() { stop(); }
    OpenSslPeer(const OpenSslPeer &) = delete;
    OpenSslPeer &operator=(const OpenSslPeer &) = delete;

    void write(const QByteArray &bytes) { m_process.write(bytes); }
    // Ends its input, as a user's end of file would.
    void closeWriting() { m_process.closeWriteChannel(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Ends it by its process id, at once.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    // Runs the tool to its end: whether it ended well.
    static bool run(const QStringList &arguments, QByteArray *printed = nullptr)
    {
        QProcess process;
        process.setProgram(QStringLiteral(OPENSSL_PROGRAM));
        process.setArguments(arguments);
        process.start();
        const bool ended = process.waitForFinished(30000);
        if (printed)
            *printed = process.readAllStandardOutput();
        if (!ended || process.exitCode() != 0)
            qWarning("openssl %s: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                     process.readAllStandardError().constData());
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QByteArray output;
    QByteArray errors;
    bool started = false;

private:
    QProcess m_process;
};

// Whether something listens on port, as the kernel's tables say: a peer
// started as a separate process is waited for without connecting to it.
inline bool isListening(quint16 port)
{
    const QByteArray local = QByteArray(":") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields.at(1).endsWith(local) && fields.at(3) == "0A")
                return true;
        }
    }
    return false;
}

// An s_server on a port of its own, once it listens; null when it would not
// start. A port found free may be taken by someone else before s_server
// binds it: a few tries, each on a port of its own.
inline std::unique_ptr<OpenSslPeer> StartOpenSslServer(const QStringList &arguments, quint16 &port,
                                                       const QString &host = QStringLiteral("127.0.0.1"))
{
    QByteArray errors;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = unusedPort();
        auto server = std::make_unique<OpenSslPeer>(QStringList{QStringLiteral("s_server"), QStringLiteral("-accept"),
                                                                QStringLiteral("%1:%2").arg(host).arg(port)}
                                                    + arguments);
        if (server->started && QTest::qWaitFor([&] { return isListening(port) || !server->running(); }, 10000)
            && server->running())
            return server;
        errors = server->errors;
        if (!errors.contains("Address already in use"))
            break;
    }
    qWarning("s_server did not start: %s", errors.constData());
    return nullptr;
}
