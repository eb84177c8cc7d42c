/*
 * Each test starts the built executable in a child process and judges it from outside, by exit
 * status, printed text, sockets and a pseudo-terminal. init() opens a new TCP peer and picks ports
 * before every data row, so the rows write placeholders such as %PEER%, which startProgram() fills
 * in when it launches the process. Tests that need a running window then wait for a visible
 * effect, such as an accepted connection or a port in use, before they check anything else.
 * cleanup() kills whatever still runs. The cache folder and the certificates are made once and
 * shared by all the rows.
 */
#include "CatchesSignal.h"
#include "LoopbackAddress.h"
#include "OpenSslPeer.h"
#include "PtyPair.h"
#include "UdpPeer.h"
#include "UnusedPort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// The command line of the real program, run as a separate process: what
// it prints, how it exits, and what its options do to the network.
class tst_CommandLine final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void informs_data();
    void informs();
    void rejects_data();
    void rejects();
    void startsAsAsked_data();
    void startsAsAsked();
    void bindsUdpAsAsked_data();
    void bindsUdpAsAsked();
    void opensSerialAsAsked_data();
    void opensSerialAsAsked();
    void readsAddress_data();
    void readsAddress();
    void connectsToHost_data();
    void connectsToHost();
    void relaysAsAsked_data();
    void relaysAsAsked();
    void signalWhileBoxOpen();
    void exitStatusAfterSignal_data();
    void exitStatusAfterSignal();
    void cacheFolderOfItsOwnName();
    void rejectsTls_data();
    void rejectsTls();
    void listensWithTls_data();
    void listensWithTls();
    void connectsWithTls_data();
    void connectsWithTls();

private:
    // Offscreen unless told that there is no display at all.
    QProcess &startProgram(const QStringList &arguments, bool display = true,
                           const QString &program = QStringLiteral(KESTROVA_EXECUTABLE));
    // Sends the signal once the program is ready for it.
    void signalProgram(int signal);
    // Works on its own copy of the list, so the caller's row keeps its placeholders. It needs
    // m_peer to be listening, because the port it inserts is read from there.
    QStringList withPorts(QStringList arguments) const;
    // Connects to the program's server page, trying again while it starts.
    std::unique_ptr<QTcpSocket> connectToProgram();

    // Only joins a name to the folder's path and does not look for the file. The rejectsTls rows
    // rely on this to name none.crt and none.key.
    QString file(const QString &name) const { return m_certificates.filePath(name); }

    // One folder serves all the programs started here and is not emptied between rows. Checks on
    // its contents must therefore pick out their own entries, by process id or by a name they
    // made.
    QTemporaryDir m_cache;
    // Keys and certificates made with openssl for the --tls rows.
    QTemporaryDir m_certificates;
    // Null until a test calls startProgram(), which replaces any earlier process. The reference
    // that startProgram() returns points into this member, so it ends with the next start or with
    // cleanup().
    std::unique_ptr<QProcess> m_program;
    // Stands in for the device that --connect connects to.
    std::unique_ptr<QTcpServer> m_peer;
    // Chosen again before each row. The test itself does not listen on it: the program is expected
    // to, when a row passes %LISTEN%.
    quint16 m_listenPort = 0;
    quint16 m_udpPort = 0;
};

// A failure here makes Qt Test skip all the test functions, which is wanted: the TLS rows would
// otherwise fail one by one for lack of their files.
void tst_CommandLine::initTestCase()
{
    QVERIFY(m_certificates.isValid());
    for (const QString name : {"one", "other"}) {
        QVERIFY(OpenSslPeer::run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                  "-keyout", file(name + ".key"), "-out", file(name + ".crt"), "-days", "30", "-subj",
                                  "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"}));
    }
}

// Qt Test calls this before every data row but after the _data function has built the table. That
// is why the rows can hold only placeholders for these ports.
void tst_CommandLine::init()
{
    m_peer = std::make_unique<QTcpServer>();
    QVERIFY(m_peer->listen(QHostAddress::LocalHost, 0));
    m_listenPort = unusedPort();
    // The temporary UdpPeer ends with this statement and only its port number is kept, since the
    // program has to bind that port itself.
    m_udpPort = UdpPeer().port();
}

// Runs after failed and skipped rows too, so a check that returns early leaves no program behind.
// The process is stopped before the peer goes, so the peer does not vanish under a program still
// connected to it.
void tst_CommandLine::cleanup()
{
    // m_program is still null when a row ended before starting anything, as connectsToHost() does
    // when it skips for want of IPv6.
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(10000);
    }
    m_program.reset();
    m_peer.reset();
}

QStringList tst_CommandLine::withPorts(QStringList arguments) const
{
    for (QString &argument : arguments) {
        argument.replace(QStringLiteral("%PEER%"), QString::number(m_peer->serverPort()));
        argument.replace(QStringLiteral("%LISTEN%"), QString::number(m_listenPort));
        argument.replace(QStringLiteral("%UDP%"), QString::number(m_udpPort));
    }
    return arguments;
}

// Returns once the process exists, not once it is ready: callers have to wait for the effect they
// need. The arguments pass through withPorts() here, so tests hand over their rows unchanged.
QProcess &tst_CommandLine::startProgram(const QStringList &arguments, bool display, const QString &program)
{
    m_program = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program open its windows on a machine without a screen. In
    // the other case all three variables are removed, so that a display of the person running the
    // tests cannot hide a program that needs one just to print a message.
    if (display) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QLatin1String(name));
    }
    // The program's logs go to a cache folder made for it, removed afterwards.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_cache.path());
    m_program->setProcessEnvironment(environment);
    m_program->start(program, withPorts(arguments));
    // QVERIFY returns without a value and so cannot be used in a function that returns a
    // reference. qFatal ends the whole test run instead.
    if (!m_program->waitForStarted(10000))
        qFatal("cannot start %s", qPrintable(program));
    return *m_program;
}

// The signal must not come before the program has installed its handler: the default action of
// SIGTERM would end the process at once, and QProcess would report a crash instead of a normal
// exit. If the handler does not appear in time, only this function returns, and the caller's own
// wait for the end then fails.
void tst_CommandLine::signalProgram(int signal)
{
    QTRY_VERIFY_WITH_TIMEOUT(catchesSignal(m_program->processId(), signal), 20000);
    ::kill(pid_t(m_program->processId()), signal);
}

// Returns null when the program ends first or twenty seconds pass, so callers check the result and
// can show what the program printed to standard error.
std::unique_ptr<QTcpSocket> tst_CommandLine::connectToProgram()
{
    std::unique_ptr<QTcpSocket> socket;
    // True means only that waiting is over, either connected or ended. A program that stopped with
    // an error is thus noticed early and does not use up the full twenty seconds. qWaitFor handles
    // events between the tries, which lets QProcess learn of the end.
    const auto connectedOrEnded = [&] {
        if (m_program->state() != QProcess::Running)
            return true;
        // While the program is still starting the connection is refused, so each try discards the
        // failed socket and begins with a new one.
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_listenPort);
        return socket->waitForConnected(1000);
    };
    // Sorts out the two meanings of true. The socket is null if the program ended before the first
    // try, and not connected if it ended after a failed one.
    if (!QTest::qWaitFor(connectedOrEnded, 20000) || !socket || socket->state() != QAbstractSocket::ConnectedState)
        return nullptr;
    return socket;
}

// The printed texts are looked for one by one anywhere in the output. Wording and layout around
// them may change without touching these rows, while an option dropped from the help would be
// noticed.
void tst_CommandLine::informs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("printed");

    // Holds both Chinese and English fragments, because the help is expected to carry both
    // languages in the same output.
    const QStringList usage{"用法：",
                            "--listen <PORT>",
                            "--connect <ADDRESS:PORT>",
                            "[::1]",
                            "--udp <PORT>",
                            "--relay <LOCALPORT:HOST:PORT>",
                            "--relay-delay <MS>",
                            "--relay-rate <BYTES>",
                            "--echo",
                            "--version",
                            "侦听",
                            "Listen on PORT",
                            "绑定"};
    const QStringList version{"kestrova " KESTROVA_VERSION "\n"};
    QTest::newRow("help") << QStringList{"--help"} << usage;
    QTest::newRow("short help") << QStringList{"-h"} << usage;
    // Qt adds its own options to the full help only, and "-platform" stands for them here.
    QTest::newRow("help with Qt's options") << QStringList{"--help-all"} << (usage + QStringList{"-platform"});
    QTest::newRow("version") << QStringList{"--version"} << version;
    QTest::newRow("short version") << QStringList{"-v"} << version;
    // Nothing is started: the test's peer sees no connection.
    QTest::newRow("version before options") << QStringList{"--version", "--connect", "127.0.0.1:%PEER%"} << version;
}

void tst_CommandLine::informs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, printed);

    // As typed in a terminal with no display, over a remote shell say.
    QProcess &program = startProgram(arguments, false);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    for (const QString &text : printed)
        QVERIFY2(out.contains(text), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(text, out)));
    QVERIFY(!m_peer->waitForNewConnection(0));
}

// Values are expected inside quotation marks, as in "\"0\"". A bare 0 could match a digit
// elsewhere in the message and prove nothing about which value was named.
void tst_CommandLine::rejects_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Each must appear in the message, so that it names what was wrong.
    QTest::addColumn<QStringList>("named");

    // Where a row can, it also asks for a connection to the test's peer:
    // a rejected command line must start nothing at all.
    const QStringList connectPeer{"--connect", "127.0.0.1:%PEER%"};
    QTest::newRow("unknown option") << QStringList{"--bogus"} + connectPeer << QStringList{"bogus"};
    // A mistake outweighs a request for help: this must end as an error, not print the usage and
    // succeed.
    QTest::newRow("help and unknown option") << QStringList{"--help", "--bogus"} << QStringList{"bogus"};
    // The option without its value stands last on purpose. With more arguments behind it, the next
    // one could be taken for the missing value. The rows for --udp and --serial without a value
    // are ordered the same way.
    QTest::newRow("listen without port") << connectPeer + QStringList{"--listen"} << QStringList{"--listen"};
    QTest::newRow("port not a number") << QStringList{"--listen", "abc"} + connectPeer
                                       << QStringList{"--listen", "\"abc\"", "1 to 65535"};
    QTest::newRow("port zero") << QStringList{"--listen", "0"} + connectPeer << QStringList{"--listen", "\"0\""};
    QTest::newRow("port too large") << QStringList{"--listen", "65536"} + connectPeer
                                    << QStringList{"--listen", "\"65536\""};
    QTest::newRow("port with sign") << QStringList{"--listen", "+80"} + connectPeer
                                    << QStringList{"--listen", "\"+80\""};
    // The client page's port field accepts a port in this dollar form, as tst_clientpage.cpp
    // shows. The command line takes plain decimal digits only.
    QTest::newRow("port in hex") << QStringList{"--listen", "$400"} + connectPeer
                                 << QStringList{"--listen", "\"$400\""};
    QTest::newRow("listen twice") << QStringList{"--listen", "%LISTEN%", "--listen", "%LISTEN%"} + connectPeer
                                  << QStringList{"--listen", "once"};
    QTest::newRow("connect twice") << connectPeer + connectPeer << QStringList{"--connect", "once"};
    QTest::newRow("connect without value") << QStringList{"--connect"} << QStringList{"--connect"};
    QTest::newRow("connect without port")
        << QStringList{"--connect", "127.0.0.1"} << QStringList{"--connect", "\"127.0.0.1\"", "ADDRESS:PORT"};
    // Nothing follows the colon, so the value to report is empty and the message shows it as two
    // quotation marks with nothing between them.
    QTest::newRow("connect with empty port")
        << QStringList{"--connect", "127.0.0.1:"} << QStringList{"--connect", "\"\""};
    QTest::newRow("connect to port zero")
        << QStringList{"--connect", "127.0.0.1:0"} << QStringList{"--connect", "\"0\""};
    // The last part exceeds 255, so this is no IPv4 address, and it must not be passed on as a
    // host name to look up either. The message has to mention both readings.
    QTest::newRow("connect to a bad address")
        << QStringList{"--connect", "127.0.0.256:%PEER%"} << QStringList{"\"127.0.0.256\"", "IPv4", "host name"};
    QTest::newRow("connect to 1.2.3.4.5")
        << QStringList{"--connect", "1.2.3.4.5:%PEER%"} << QStringList{"\"1.2.3.4.5\""};
    // A label of a host name may not end in a hyphen. The next row breaks another rule, with an
    // empty label between two dots, in a name outside ASCII.
    QTest::newRow("connect to a bad name")
        << QStringList{"--connect", "iot-.example.com:%PEER%"} << QStringList{"\"iot-.example.com\"", "host name"};
    QTest::newRow("connect to a bad Chinese name")
        << QStringList{"--connect", "例子..测试:%PEER%"} << QStringList{"\"例子..测试\"", "host name"};
    // The expected text is an opening quotation mark followed by the colon. With port 40001 the
    // message would contain ":40001" in quotes, showing that nothing stood before the colon.
    QTest::newRow("connect to no host") << QStringList{"--connect", ":%PEER%"} << QStringList{"--connect", "\":"};
    QTest::newRow("connect to empty brackets")
        << QStringList{"--connect", "[]:%PEER%"} << QStringList{"--connect", "\"[]:"};
    // Without brackets the port could not be told from the address.
    QTest::newRow("connect to bare IPv6")
        << QStringList{"--connect", "::1:%PEER%"} << QStringList{"\"::1:", "brackets", "[::1]:5000"};
    QTest::newRow("connect to bare IPv4-mapped")
        << QStringList{"--connect", "::ffff:127.0.0.1:%PEER%"} << QStringList{"\"::ffff:127.0.0.1:", "brackets"};
    QTest::newRow("connect to IPv6 without port")
        << QStringList{"--connect", "[::1]"} << QStringList{"\"[::1]\"", "ADDRESS:PORT"};
    QTest::newRow("connect to IPv6, empty port")
        << QStringList{"--connect", "[::1]:"} << QStringList{"--connect", "\"\""};
    QTest::newRow("connect, bracket unclosed")
        << QStringList{"--connect", "[::1:%PEER%"} << QStringList{"\"]\"", "\"[::1:"};
    // Brackets are kept for IPv6, so an IPv4 address that would be accepted without them is
    // refused inside them.
    QTest::newRow("connect to IPv4 in brackets")
        << QStringList{"--connect", "[127.0.0.1]:%PEER%"} << QStringList{"\"127.0.0.1\"", "IPv6", "brackets"};
    QTest::newRow("connect to a name in brackets")
        << QStringList{"--connect", "[localhost]:%PEER%"} << QStringList{"\"localhost\"", "IPv6"};
    QTest::newRow("connect to bad IPv6") << QStringList{"--connect", "[::1::2]:%PEER%"}
                                         << QStringList{"\"::1::2\"", "IPv6"};
    // The text after the percent sign names a network interface, and the address is usable only if
    // that interface exists. The readsAddress row with "%lo" is the accepted counterpart.
    QTest::newRow("connect through no interface")
        << QStringList{"--connect", "[fe80::1%nosuch0]:%PEER%"} << QStringList{"\"fe80::1%nosuch0\"", "IPv6"};
    QTest::newRow("udp without port") << connectPeer + QStringList{"--udp"} << QStringList{"--udp"};
    // The range differs from that of --listen: the message for UDP starts at 0, while the one for
    // TCP starts at 1. That is also why there is no row here that rejects UDP port zero.
    QTest::newRow("udp port not a number")
        << QStringList{"--udp", "abc"} + connectPeer << QStringList{"--udp", "\"abc\"", "0 to 65535"};
    QTest::newRow("udp port too large") << QStringList{"--udp", "65536"} + connectPeer
                                        << QStringList{"--udp", "\"65536\""};
    QTest::newRow("udp port with sign") << QStringList{"--udp", "+80"} + connectPeer << QStringList{"--udp", "\"+80\""};
    QTest::newRow("udp port in hex") << QStringList{"--udp", "0x400"} + connectPeer
                                     << QStringList{"--udp", "\"0x400\""};
    QTest::newRow("udp twice") << QStringList{"--udp", "%UDP%", "--udp", "%UDP%"} + connectPeer
                               << QStringList{"--udp", "once"};
    QTest::newRow("serial without value") << connectPeer + QStringList{"--serial"} << QStringList{"--serial"};
    QTest::newRow("serial without path") << QStringList{"--serial", ":115200"} + connectPeer
                                         << QStringList{"--serial", "\":115200\"", "PATH"};
    QTest::newRow("serial baud not a number")
        << QStringList{"--serial", "/dev/ttyS0:fast"} + connectPeer << QStringList{"--serial", "\"fast\"", "baud"};
    QTest::newRow("serial baud zero") << QStringList{"--serial", "/dev/ttyS0:0"} + connectPeer
                                      << QStringList{"--serial", "\"0\""};
    QTest::newRow("serial baud empty") << QStringList{"--serial", "/dev/ttyS0:"} + connectPeer
                                       << QStringList{"--serial", "\"\""};
    QTest::newRow("serial bad framing") << QStringList{"--serial", "/dev/ttyS0:9600:9N1"} + connectPeer
                                        << QStringList{"\"9N1\"", "8N1"};
    QTest::newRow("serial bad parity") << QStringList{"--serial", "/dev/ttyS0:9600:8X1"} + connectPeer
                                       << QStringList{"\"8X1\"", "framing"};
    QTest::newRow("serial too many parts")
        << QStringList{"--serial", "/dev/ttyS0:9600:8N1:x"} + connectPeer << QStringList{"--serial", "PATH[:BAUD"};
    QTest::newRow("serial twice") << QStringList{"--serial", "/dev/ttyS0", "--serial", "/dev/ttyS1"} + connectPeer
                                  << QStringList{"--serial", "once"};
    QTest::newRow("echo with a value") << QStringList{"--echo=yes"} + connectPeer << QStringList{"--echo"};
    QTest::newRow("extra argument") << QStringList{"extra"} + connectPeer << QStringList{"\"extra\""};
    // Qt's own options are no mistake, but do not hide one.
    QTest::newRow("among Qt's options") << QStringList{"-platform", "xcb", "-style=fusion", "--listen", "0"}
                                        << QStringList{"--listen", "\"0\""};
    QTest::newRow("relay without target")
        << QStringList{"--relay", "%LISTEN%"} + connectPeer << QStringList{"--relay", "LOCALPORT:HOST:PORT"};
    QTest::newRow("relay local port bad")
        << QStringList{"--relay", "0:127.0.0.1:%PEER%"} + connectPeer << QStringList{"--relay", "\"0\""};
    QTest::newRow("relay target without port")
        << QStringList{"--relay", "%LISTEN%:127.0.0.1"} + connectPeer << QStringList{"--relay", "127.0.0.1"};
    // Once the local port and its colon are taken off, "::1:40001" remains. That has the same
    // ambiguity as a bare IPv6 address after --connect and must get the same advice about
    // brackets.
    QTest::newRow("relay ipv6 without brackets")
        << QStringList{"--relay", "%LISTEN%:::1:%PEER%"} + connectPeer << QStringList{"--relay", "brackets"};
    // One more than the highest delay allowed, which the message has to state as 60000.
    QTest::newRow("relay delay too long")
        << QStringList{"--relay-delay", "60001"} + connectPeer << QStringList{"--relay-delay", "\"60001\"", "60000"};
    QTest::newRow("relay rate not a number")
        << QStringList{"--relay-rate", "2k"} + connectPeer << QStringList{"--relay-rate", "\"2k\""};
}

// Also does the work for rejectsTls(), so any table used with it needs the columns "arguments" and
// "named". Exit code 2 sets a wrong command line apart from success, and standard output must stay
// empty so that the complaint appears on standard error alone.
void tst_CommandLine::rejects()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, named);

    // Told without a display, as from a remote shell: the program has no
    // need of one to say what is wrong.
    QProcess &program = startProgram(arguments, false);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    for (const QString &text : named + QStringList{"kestrova: ", "--help"})
        QVERIFY2(err.contains(text), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(text, err)));
    // The program has ended, so any connection it had made would be waiting by now.
    QVERIFY(!m_peer->waitForNewConnection(0));
}

void tst_CommandLine::startsAsAsked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("listens");
    QTest::addColumn<bool>("echoes");
    QTest::addColumn<bool>("connects");

    QTest::newRow("listen") << QStringList{"--listen", "%LISTEN%"} << true << false << false;
    QTest::newRow("listen, echo") << QStringList{"--listen", "%LISTEN%", "--echo"} << true << true << false;
    QTest::newRow("echo, listen") << QStringList{"--echo", "--listen", "%LISTEN%"} << true << true << false;
    QTest::newRow("listen=PORT") << QStringList{"--listen=%LISTEN%", "--echo"} << true << true << false;
    QTest::newRow("connect") << QStringList{"--connect", "127.0.0.1:%PEER%"} << false << false << true;
    QTest::newRow("all three") << QStringList{"--connect", "127.0.0.1:%PEER%", "--echo", "--listen", "%LISTEN%"} << true
                               << true << true;
    // Left to Qt, which takes them off the command line itself.
    QTest::newRow("with Qt's options") << QStringList{"-platform", "offscreen", "-style",  "fusion",
                                                      "--reverse", "--listen",  "%LISTEN%"}
                                       << true << false << false;
}

// The columns are independent, so one row can ask for several effects at once. The echo is looked
// at only on a connection to the server page, so echoes has a meaning only together with listens.
void tst_CommandLine::startsAsAsked()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, listens);
    QFETCH(bool, echoes);
    QFETCH(bool, connects);

    QProcess &program = startProgram(arguments);
    if (connects) {
        QVERIFY2(m_peer->waitForNewConnection(20000), program.readAllStandardError().constData());
        // The pointer takes over the accepted socket, which would otherwise live until its server
        // is destroyed.
        std::unique_ptr<QTcpSocket> accepted(m_peer->nextPendingConnection());
        QCOMPARE(accepted->peerAddress(), QHostAddress(QHostAddress::LocalHost));
    }
    if (listens) {
        const std::unique_ptr<QTcpSocket> client = connectToProgram();
        QVERIFY2(client, program.readAllStandardError().constData());
        if (echoes) {
            const QByteArray ping("ping\r\n");
            client->write(ping);
            QByteArray back;
            // TCP may deliver the six bytes in pieces, so they are gathered until enough have
            // come. The macro may evaluate its expression again after it first holds, which is
            // harmless because reading then adds nothing new unless more bytes arrived. Extra
            // bytes would be caught by the comparison below.
            QTRY_VERIFY_WITH_TIMEOUT((back += client->readAll()).size() >= ping.size(), 10000);
            QCOMPARE(back, ping);
        }
    }
    QCOMPARE(program.state(), QProcess::Running);
}

// Only rows with --echo expect an answer. The last row switches on the TCP pages as well, to show
// that the options do not get in each other's way.
void tst_CommandLine::bindsUdpAsAsked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("echoes");

    QTest::newRow("udp") << QStringList{"--udp", "%UDP%"} << false;
    QTest::newRow("udp, echo") << QStringList{"--udp", "%UDP%", "--echo"} << true;
    QTest::newRow("udp=PORT, echo first") << QStringList{"--echo", "--udp=%UDP%"} << true;
    QTest::newRow("with the TCP pages") << QStringList{"--listen", "%LISTEN%",  "--udp",           "%UDP%",
                                                       "--echo",   "--connect", "127.0.0.1:%PEER%"}
                                        << true;
}

void tst_CommandLine::bindsUdpAsAsked()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, echoes);

    QProcess &program = startProgram(arguments);
    // Bound once the port is taken: nobody else can bind it then.
    const auto bound = [this] {
        // Every probe closes its socket again, whether or not the bind succeeded. A probe left
        // open would itself occupy the port that the program is about to bind.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(m_udpPort);
        const bool taken = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0;
        ::close(fd);
        return taken;
    };
    QVERIFY2(QTest::qWaitFor(bound, 20000), program.readAllStandardError().constData());
    UdpPeer device;
    QVERIFY(device.sendTo(m_udpPort, "reading 42"));
    QByteArray back;
    // The wait depends on what is expected: up to ten seconds for an echo that should come, but
    // only 300 ms of silence when none should, since that wait is spent in full on each passing
    // run.
    QCOMPARE(device.receive(back, echoes ? 10000 : 300), echoes);
    if (echoes)
        QCOMPARE(back, QByteArray("reading 42"));
    QCOMPARE(program.state(), QProcess::Running);
}

// The speeds are the termios constants, ready to compare with what cfgetospeed() returns. The
// first row gives only a path and so fixes the defaults: 115200 baud and one stop bit. The last
// row writes the framing in lower case, which has to work like 8N1.
void tst_CommandLine::opensSerialAsAsked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("twoStops");
    QTest::addColumn<bool>("echoes");

    QTest::newRow("path alone") << QStringList{"--serial", "%PTY%"} << speed_t(B115200) << false << false;
    QTest::newRow("baud") << QStringList{"--serial", "%PTY%:9600"} << speed_t(B9600) << false << false;
    QTest::newRow("baud, framing, echo") << QStringList{"--serial", "%PTY%:57600:8N2", "--echo"} << speed_t(B57600)
                                         << true << true;
    QTest::newRow("serial=, with the UDP page")
        << QStringList{"--echo", "--udp", "%UDP%", "--serial=%PTY%:19200:8n1"} << speed_t(B19200) << false << true;
}

void tst_CommandLine::opensSerialAsAsked()
{
    QFETCH(QStringList, arguments);
    QFETCH(speed_t, speed);
    QFETCH(bool, twoStops);
    QFETCH(bool, echoes);

    PtyPair device;
    QVERIFY(device.isValid());
    // %PTY% is filled in here and not in withPorts(), because the terminal belongs to this test
    // alone. The path must be in place before the start.
    arguments.replaceInStrings(QStringLiteral("%PTY%"), device.path());
    QProcess &program = startProgram(arguments);
    // Open once the program has made the terminal raw. Qt's serial port
    // sets raw mode, the speed and the framing in calls of their own: a
    // look between them sees a raw terminal still at its old speed.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     // ICANON is the flag for line-by-line input, so a cleared flag marks raw
                     // mode. All three settings are required together before the wait ends.
                     const termios now = device.settings();
                     return (now.c_lflag & ICANON) == 0 && cfgetospeed(&now) == speed
                         && bool(now.c_cflag & CSTOPB) == twoStops;
                 },
                 20000),
             program.readAllStandardError().constData());
    const termios settings = device.settings();
    QCOMPARE(cfgetospeed(&settings), speed);
    QCOMPARE(bool(settings.c_cflag & CSTOPB), twoStops);
    // The text ends in a carriage return, which a terminal with its usual input settings would
    // turn into a newline. Getting the same three bytes back therefore also shows that the line
    // passes data unchanged.
    QVERIFY(device.write("AT\r"));
    QByteArray back;
    const bool answered =
        QTest::qWaitFor([&] { return (back += device.readWaiting()).size() >= 3; }, echoes ? 10000 : 300);
    QCOMPARE(answered, echoes);
    // Without --echo nothing at all may come back. That covers the terminal's own echo too, which
    // would return these bytes even if the program sent none.
    QCOMPARE(back, echoes ? QByteArray("AT\r") : QByteArray());
    QCOMPARE(program.state(), QProcess::Running);
}

void tst_CommandLine::readsAddress_data()
{
    QTest::addColumn<QString>("target");

    QTest::newRow("ipv6") << "[::1]:%PEER%";
    QTest::newRow("ipv6 written out") << "[0:0:0:0:0:0:0:1]:%PEER%";
    QTest::newRow("ipv4-mapped") << "[::ffff:127.0.0.1]:%PEER%";
    QTest::newRow("localhost") << "localhost:%PEER%";
    QTest::newRow("upper case name") << "LocalHost:%PEER%";
    // With two parts, inet_addr reads the second as the lower 24 bits, so 127.1 means 127.0.0.1.
    QTest::newRow("inet_addr's short form") << "127.1:%PEER%";
    QTest::newRow("ipv6 with scope") << "[fe80::1%lo]:%PEER%";
}

void tst_CommandLine::readsAddress()
{
    QFETCH(QString, target);

    // Whether or not the connection is made, the window opens and the
    // server page listens: the command line was taken as it is.
    QProcess &program =
        startProgram({QStringLiteral("--listen"), QStringLiteral("%LISTEN%"), QStringLiteral("--connect"), target});
    // The returned socket is dropped at once: being able to connect is all that is asked.
    QVERIFY2(connectToProgram(), program.readAllStandardError().constData());
    QCOMPARE(program.state(), QProcess::Running);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    // rejects() requires "--help" in every complaint about the command line, so its absence shows
    // that the address was not rejected.
    QVERIFY2(!err.contains(QLatin1String("--help")), qPrintable(err));
}

void tst_CommandLine::connectsToHost_data()
{
    QTest::addColumn<QString>("host");
    // Where the test's peer listens: on 127.0.0.1, on ::1, or on both with
    // one port, so that a name is answered on whichever address it gives.
    QTest::addColumn<bool>("onIPv4");
    QTest::addColumn<bool>("onIPv6");

    QTest::newRow("ipv6") << "[::1]" << false << true;
    QTest::newRow("ipv4-mapped") << "[::ffff:127.0.0.1]" << true << false;
    QTest::newRow("localhost") << "localhost" << true << true;
    // As the client page's field takes them.
    QTest::newRow("inet_addr's short form") << "127.1" << true << false;
    QTest::newRow("ipv6 with scope") << "[::1%lo]" << false << true;
}

// Unlike readsAddress(), this follows the connection to its end. Up to two servers listen, and
// either may receive it.
void tst_CommandLine::connectsToHost()
{
    QFETCH(QString, host);
    QFETCH(bool, onIPv4);
    QFETCH(bool, onIPv6);

    QTcpServer ipv6Peer;
    if (onIPv6 && !ipv6Peer.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback address here: ::1 cannot be bound");
    if (onIPv6 && onIPv4) {
        // The system gave the port out on ::1; it is free on 127.0.0.1
        // too unless something else holds it there, then try another.
        bool bothBound = false;
        for (int attempt = 0; attempt < 20 && !bothBound; ++attempt) {
            m_peer = std::make_unique<QTcpServer>();
            bothBound = m_peer->listen(QHostAddress::LocalHost, ipv6Peer.serverPort());
            if (!bothBound) {
                // A server that is already listening refuses a second listen(), so it has to be
                // closed first.
                ipv6Peer.close();
                QVERIFY(ipv6Peer.listen(QHostAddress::LocalHostIPv6, 0));
            }
        }
        QVERIFY(bothBound);
    }
    const quint16 port = onIPv4 ? m_peer->serverPort() : ipv6Peer.serverPort();

    // The port is written as a number because %PEER% would give m_peer's port, which is the wrong
    // one when only the IPv6 server is meant.
    QProcess &program = startProgram({QStringLiteral("--connect"), host + u':' + QString::number(port)});
    const auto connected = [&] { return m_peer->hasPendingConnections() || ipv6Peer.hasPendingConnections(); };
    QVERIFY2(QTest::qWaitFor(connected, 20000), program.readAllStandardError().constData());
    const std::unique_ptr<QTcpSocket> accepted(m_peer->hasPendingConnections() ? m_peer->nextPendingConnection()
                                                                               : ipv6Peer.nextPendingConnection());
    QVERIFY(accepted->peerAddress().isLoopback());
    QCOMPARE(program.state(), QProcess::Running);
}

// delayMs is a lower limit, so 0 sets no demand on time. The row with a rate checks that the
// option is accepted and that data still passes, not how fast.
void tst_CommandLine::relaysAsAsked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("delayMs");

    QTest::newRow("relay") << QStringList{"--relay", "%LISTEN%:127.0.0.1:%PEER%"} << 0;
    QTest::newRow("relay=VALUE") << QStringList{"--relay=%LISTEN%:localhost:%PEER%"} << 0;
    QTest::newRow("delayed") << QStringList{"--relay-delay", "300", "--relay", "%LISTEN%:127.0.0.1:%PEER%"} << 300;
    QTest::newRow("rate") << QStringList{"--relay", "%LISTEN%:127.0.0.1:%PEER%", "--relay-rate", "100000"} << 0;
}

void tst_CommandLine::relaysAsAsked()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, delayMs);

    QProcess &program = startProgram(arguments);
    // The device: the program's relay connects it to the test's peer.
    const std::unique_ptr<QTcpSocket> device = connectToProgram();
    QVERIFY2(device, program.readAllStandardError().constData());
    QVERIFY(m_peer->waitForNewConnection(20000));
    std::unique_ptr<QTcpSocket> server(m_peer->nextPendingConnection());
    QElapsedTimer sent;
    // Started before the write, so the measured time includes the whole way through the relay and
    // cannot come out shorter than the real delay. In the delayed row, arrival after less than 300
    // ms fails.
    sent.start();
    device->write("up");
    QByteArray up;
    QTRY_VERIFY_WITH_TIMEOUT((up += server->readAll()).size() >= 2, 10000);
    QVERIFY(sent.elapsed() >= delayMs);
    QCOMPARE(up, QByteArray("up"));
    server->write("down");
    QByteArray back;
    QTRY_VERIFY_WITH_TIMEOUT((back += device->readAll()).size() >= 4, 10000);
    QCOMPARE(back, QByteArray("down"));
    QCOMPARE(program.state(), QProcess::Running);
}

void tst_CommandLine::signalWhileBoxOpen()
{
    // The port is taken: listening at start-up opens the error box, whose
    // own loop then runs until someone closes it.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::AnyIPv4, 0));
    QProcess &program = startProgram({QStringLiteral("--listen"), QString::number(taken.serverPort())});
    signalProgram(SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    // A normal exit means that the program left through its own code, although the box was still
    // waiting for an answer. A process killed by the signal would count as crashed.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void tst_CommandLine::exitStatusAfterSignal_data()
{
    QTest::addColumn<bool>("peerReads");
    QTest::addColumn<int>("status");

    QTest::newRow("every byte delivered") << true << 0;
    // Follows the shell's convention for a process ended by a signal: 128 + 15 = 143. The program
    // returns this number itself, so the exit still counts as normal. In this row the peer simply
    // stops reading.
    QTest::newRow("peer reset") << false << 128 + SIGTERM;
}

// Fills the connection with an echo that nobody reads, then asks the program to end. If the peer
// now reads, the program can deliver everything and exits with 0. If not, it has to give up in
// time and say so through its status.
void tst_CommandLine::exitStatusAfterSignal()
{
    QFETCH(bool, peerReads);
    QFETCH(int, status);

    QProcess &program =
        startProgram({QStringLiteral("--listen"), QStringLiteral("%LISTEN%"), QStringLiteral("--echo")});
    // This connection is closed at once. It only makes sure that the program listens, because the
    // plain connect() further down does not try again.
    QVERIFY2(connectToProgram(), program.readAllStandardError().constData());
    // A peer whose window is tiny: the program's echo of what it sends
    // waits in the program's queue.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(peer >= 0);
    const auto closePeer = qScopeGuard([peer] { ::close(peer); });
    const int small = 4096;
    // The buffer must be small before connecting, since the window offered to the other side is
    // worked out from it when the connection is made.
    QCOMPARE(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const timeval patience{20, 0};
    // Keeps the recv() loop from blocking for good. After twenty seconds without data it returns
    // -1, and the check for an orderly end fails.
    QCOMPARE(::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    const sockaddr_in remote = loopback(m_listenPort);
    QCOMPARE(::connect(peer, reinterpret_cast<const sockaddr *>(&remote), sizeof remote), 0);
    // Sent four times, which makes 4194304 bytes, far more than the small receive buffer can hold.
    const QByteArray block(1024 * 1024, 'e');
    // A blocking send may still return short when a signal comes in the
    // middle of it: the rest goes in the next call.
    for (int i = 0; i < 4; ++i) {
        for (qsizetype done = 0; done < block.size();) {
            // MSG_NOSIGNAL turns a broken connection into an error code. Without it SIGPIPE would
            // end the test process before the failure could be reported.
            const ssize_t sent = ::send(peer, block.constData() + done, size_t(block.size() - done), MSG_NOSIGNAL);
            QVERIFY2(sent > 0 || (sent < 0 && errno == EINTR), strerror(errno));
            // An interrupted call returns -1, which must count as no progress and not move the
            // position backwards.
            done += std::max<ssize_t>(sent, 0);
        }
    }
    // The program has taken every byte, and its echo fills the window.
    const auto waiting = [peer](unsigned long request) {
        // TIOCOUTQ gives the bytes sent but not yet acknowledged, FIONREAD those received but not
        // yet read. A failed call gives -1, which satisfies neither of the waits below, so they
        // run out instead of passing by mistake.
        int bytes = 0;
        return ::ioctl(peer, request, &bytes) == 0 ? bytes : -1;
    };
    QTRY_COMPARE_WITH_TIMEOUT(waiting(TIOCOUTQ), 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(waiting(FIONREAD) > 0, 20000);

    signalProgram(SIGTERM);
    if (peerReads) {
        // Everything the program echoed, then an orderly end.
        char buffer[65536];
        ssize_t got;
        while ((got = ::recv(peer, buffer, sizeof buffer, 0)) > 0) {
        }
        // recv() returns 0 only when the other side has finished sending. A reset or the timeout
        // would leave -1 here.
        QCOMPARE(got, ssize_t(0));
    }
    // Well past the few seconds the program allows itself.
    const qint64 pid = program.processId();
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    // Its capture of the echoed megabytes has gone with it, however it ended.
    const QDir captures(m_cache.filePath(QStringLiteral("kestrova/captures")));
    // Capture names begin with the process id, so process 4242 is matched by "4242-*". The filter
    // is needed because the folder is shared with the other rows. A missing folder gives an empty
    // list too, which is just as good.
    QCOMPARE(captures.entryList({QStringLiteral("%1-*").arg(pid)}, QDir::AllEntries | QDir::Hidden), QStringList());
}

void tst_CommandLine::cacheFolderOfItsOwnName()
{
    // What a run that crashed has left in the program's cache folder.
    const QString leftover = m_cache.filePath(QStringLiteral("kestrova/captures/1-1"));
    QVERIFY(QDir().mkpath(leftover));
    QTemporaryDir links;
    // Qt takes the application name from the executable's file name unless told otherwise, and
    // that name decides the cache folder. Starting through a link with another name shows whether
    // the program sets its own.
    const QString link = links.filePath(QStringLiteral("tcp-tester"));
    QVERIFY(QFile::link(QStringLiteral(KESTROVA_EXECUTABLE), link));

    QProcess &program = startProgram({}, true, link);
    // The removal proves two things: the program uses the folder named kestrova, and its start has
    // got far enough to clean there. Only after that does it mean something that no folder named
    // tcp-tester exists.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(leftover), 20000);
    QVERIFY(!QFileInfo::exists(m_cache.filePath(QStringLiteral("tcp-tester"))));
    QCOMPARE(program.state(), QProcess::Running);
}

// Uses the same columns as rejects_data(), because rejects() fetches them by name. Where possible
// a row spoils just one thing and leaves the rest valid, so the message can be tied to that fault.
void tst_CommandLine::rejectsTls_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("named");

    const QStringList listen{"--listen", "%LISTEN%", "--tls"};
    const QStringList connect{"--connect", "127.0.0.1:%PEER%", "--tls"};
    const QStringList identity{"--cert", file("one.crt"), "--key", file("one.key")};
    QTest::newRow("cert without --tls") << QStringList{"--listen", "%LISTEN%", "--cert", file("one.crt")}
                                        << QStringList{"--cert", "--tls"};
    QTest::newRow("insecure without --tls")
        << QStringList{"--connect", "127.0.0.1:%PEER%", "--insecure"} << QStringList{"--insecure", "--tls"};
    QTest::newRow("tls alone") << QStringList{"--tls"} << QStringList{"--tls", "--listen", "--connect"};
    QTest::newRow("server without cert") << listen << QStringList{"--listen", "--cert"};
    QTest::newRow("no such cert") << listen + QStringList{"--cert", file("none.crt")}
                                  << QStringList{"--cert", file("none.crt")};
    QTest::newRow("no such key") << listen + QStringList{"--cert", file("one.crt"), "--key", file("none.key")}
                                 << QStringList{"--key", file("none.key")};
    QTest::newRow("cert is a folder") << listen + QStringList{"--cert", m_certificates.path()}
                                      << QStringList{"--cert", m_certificates.path()};
    // Both files can be read and are sound in themselves, but they belong to different pairs. Only
    // a check of the key against the certificate finds this.
    QTest::newRow("key of another") << listen + QStringList{"--cert", file("one.crt"), "--key", file("other.key")}
                                    << QStringList{file("other.key")};
    // Here the file exists and holds a key where a certificate is expected, so a mere test for
    // existence would let it pass.
    QTest::newRow("not a certificate") << listen + QStringList{"--cert", file("one.key"), "--key", file("one.key")}
                                       << QStringList{file("one.key")};
    QTest::newRow("no such ca") << connect + QStringList{"--ca", file("none.crt")}
                                << QStringList{"--ca", file("none.crt")};
    QTest::newRow("key without cert") << connect + QStringList{"--key", file("one.key")}
                                      << QStringList{"--key", "--cert"};
    QTest::newRow("version 1.1") << connect + QStringList{"--tls-version", "1.1"}
                                 << QStringList{"--tls-version", "\"1.1\"", "1.2 or 1.3"};
    QTest::newRow("version twice") << connect + QStringList{"--tls-version", "1.2", "--tls-version", "1.3"}
                                   << QStringList{"--tls-version", "once"};
    QTest::newRow("empty alpn protocol") << connect + QStringList{"--alpn", "h2,,mqtt"}
                                         << QStringList{"--alpn", "\"h2,,mqtt\""};
    QTest::newRow("bad sni") << connect + QStringList{"--sni", "bad..name"} << QStringList{"--sni", "\"bad..name\""};
    // Skipping verification concerns the side that connects. With a server alone, even one with a
    // valid certificate and key, the option is refused and the message points to --connect.
    QTest::newRow("insecure server") << listen + identity + QStringList{"--insecure"}
                                     << QStringList{"--insecure", "--connect"};
}

void tst_CommandLine::rejectsTls()
{
    // QFETCH inside the called function reads the row that is current now, which is one from
    // rejectsTls_data().
    rejects();
}

void tst_CommandLine::listensWithTls_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("any version") << QString();
    QTest::newRow("1.2") << "1.2";
    QTest::newRow("1.3") << "1.3";
}

// The form the TLS bench starts the program with.
void tst_CommandLine::listensWithTls()
{
    QFETCH(QString, version);
    QStringList arguments{"--listen",      "%LISTEN%", "--tls",         "--cert",
                          file("one.crt"), "--key",    file("one.key"), "--echo"};
    // The row without a version leaves the option out altogether instead of passing an empty
    // value.
    if (!version.isEmpty())
        arguments += QStringList{"--tls-version", version};
    QProcess &program = startProgram(arguments);
    QTRY_VERIFY_WITH_TIMEOUT(isListening(m_listenPort), 20000);
    // With -verify_return_error the client gives up if one.crt does not verify the server, so an
    // echo also proves the right certificate. The -quiet option keeps session details out of the
    // output, which can then be compared with the echoed line exactly.
    OpenSslPeer client({"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(m_listenPort), "-CAfile",
                        file("one.crt"), "-verify_return_error", "-quiet"});
    QVERIFY(client.started);
    client.write("ping\n");
    QTRY_COMPARE_WITH_TIMEOUT(client.output, QByteArray("ping\n"), 10000);
    QCOMPARE(program.state(), QProcess::Running);
}

// The "insecure" row meets a server whose certificate no given CA covers, so it connects only if
// verification is really skipped. The other rows use the certificate that --ca trusts.
void tst_CommandLine::connectsWithTls_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("serverCertificate");
    QTest::newRow("verified") << QStringList{"--ca", file("one.crt"), "--sni", "localhost"} << "one";
    QTest::newRow("insecure") << QStringList{"--insecure"} << "other";
    QTest::newRow("1.2 with alpn") << QStringList{"--ca", file("one.crt"), "--tls-version", "1.2", "--alpn", "mqtt"}
                                   << "one";
}

void tst_CommandLine::connectsWithTls()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, serverCertificate);
    quint16 port = 0;
    // Fills in port, which is why the call comes before the command line is put together. The
    // server offers mqtt in every row, but a protocol is agreed only when the program asks for
    // one.
    const auto server = StartOpenSslServer(
        {"-cert", file(serverCertificate + ".crt"), "-key", file(serverCertificate + ".key"), "-alpn", "mqtt"}, port);
    QVERIFY(server);
    startProgram(QStringList{"--connect", QStringLiteral("localhost:%1").arg(port), "--tls"} + arguments);
    // s_server says so once the handshake is over.
    QTRY_VERIFY_WITH_TIMEOUT(server->output.contains("CIPHER is"), 20000);
    // A TLS 1.2 suite's name, not a TLS 1.3 one ("TLS_AES_...").
    if (arguments.contains("1.2"))
        QVERIFY(server->output.contains("CIPHER is ECDHE-"));
    if (arguments.contains("--alpn"))
        QVERIFY(server->output.contains("ALPN protocols selected: mqtt"));
}

// This process needs an event loop for its sockets and child processes but shows no window, so it
// runs without a GUI application or a display.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
