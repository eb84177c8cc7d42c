/*
 * Drives the TLS client and server sockets through real handshakes on the loopback interface, with
 * the openssl tool, raw sockets or the project's own other end as the peer. Keys and certificates
 * are made once in a temporary folder, and the tests take them from there by name. A typical test
 * turns TlsSettings into a shared TlsContext, gives it to a socket through a transport factory,
 * and attaches an Events recorder before the socket becomes active. It then waits until the
 * recorded log equals the expected one, and often compares once more after socketLoopPassed() so
 * that an extra event arriving late is a failure. What a handshake negotiated reaches the checks
 * by a second path, the handshake observer, and not by the socket's signals.
 */
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "LoopbackClient.h"
#include "LoopbackListener.h"
#include "OpenSslPeer.h"
#include "SelfSignedCertificate.h"
#include "ServerSocket.h"
#include "SocketError.h"
#include "SocketLoopSentinel.h"
#include "TlsContext.h"
#include "TlsTransport.h"
#include "UnusedPort.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <set>
#include <sys/stat.h>

namespace {

// Both components log the same two words although their signals have different names, so one
// expected list fits either end.
const QString kConnect = QStringLiteral("connect");
const QString kDisconnect = QStringLiteral("disconnect");

// The enumerator is the index into the table, so the names must stand in the numeric order of
// TErrorEvent. There is no range check: kind must lie between 0 and 6.
QString kindName(TErrorEvent kind)
{
    static const char *const names[] = {"general", "send", "receive", "connect", "disconnect", "accept", "lookup"};
    return QString::fromLatin1(names[kind]);
}

// Builds the text that Events logs for an error, so the format must stay the same in both places.
// errorEntry("connect", EPROTO) gives "error connect 71" where EPROTO is 71, as on Linux. The kind
// must be spelled as in kindName().
QString errorEntry(const char *kind, int code)
{
    return QStringLiteral("error %1 %2").arg(QLatin1String(kind)).arg(code);
}

// Makes bytes that can be computed again from size and seed, so a transfer can be checked byte for
// byte. Seeds that differ modulo 256 give different bytes at each position, which tells the two
// directions of a test apart.
QByteArray pattern(qsizetype size, int seed)
{
    // Leaving the buffer unfilled is fine because the loop writes each byte before anything reads
    // it.
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes, so a lost or doubled block of that size would go
    // unseen. Adding i >> 9 moves the sequence on by one every 512 bytes: with seed 1, byte 0 is 1
    // and byte 512 is 3584 + 1 + 1, which is 2 modulo 256.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed + (i >> 9)) & 0xFF);
    return bytes;
}

// Every event of a component in order, what its reads received, and what
// each connection's handshake left (through the transport's observer).
struct Events
{
    // The handlers hold this object's address, so an Events must stay where it is while signals
    // can arrive, and must not be copied or moved once attached. Reads go to received and not to
    // the log: how many chunks the data comes in is not fixed, and entries for them would make the
    // expected lists unpredictable.
    void attach(TServerSocket *server)
    {
        QObject::connect(server, &TServerSocket::ClientConnect, [this] { log << kConnect; });
        QObject::connect(server, &TServerSocket::ClientRead,
                         [this](TCustomWinSocket *, const QByteArray &chunk) { received += chunk; });
        QObject::connect(server, &TServerSocket::ClientDisconnect, [this] { log << kDisconnect; });
        QObject::connect(server, &TServerSocket::ClientError,
                         [this](TCustomWinSocket *, const SocketError &e) { error(e); });
    }
    // Mirrors the server's version with the client's signals, in the same words and order, so the
    // checks need not know which end was recorded.
    void attach(TClientSocket *client)
    {
        QObject::connect(client, &TClientSocket::Connect, [this] { log << kConnect; });
        QObject::connect(client, &TClientSocket::Read,
                         [this](TCustomWinSocket *, const QByteArray &chunk) { received += chunk; });
        QObject::connect(client, &TClientSocket::Disconnect, [this] { log << kDisconnect; });
        QObject::connect(client, &TClientSocket::Error, [this](TCustomWinSocket *, const SocketError &e) { error(e); });
    }
    // The returned function also holds this object's address. It takes the info and the key log in
    // one call, so equal indexes in infos and keyLogs belong to the same connection. Tests expect
    // one entry for a refused handshake too, so the size of infos counts handshakes and not
    // successes.
    TlsHandshakeObserver observer()
    {
        return [this](const TlsTransport &transport) {
            infos << transport.info();
            keyLogs << transport.keyLog();
        };
    }

    // Connects, disconnects and errors in the order they came, across all connections of the
    // attached component.
    QStringList log;
    // One text for each error entry in the log, in the same order. Connects and disconnects add
    // nothing here, so a run without errors leaves it empty.
    QStringList details;
    // The chunks of all reads joined together, with no mark between connections.
    QByteArray received;
    // Filled by the observer, so it stays empty unless observer() was given to the transport
    // factory.
    QList<TlsConnectionInfo> infos;
    // One block of key log lines for each handshake, kept apart so that a test can check that
    // connections do not mix their secrets.
    QList<QByteArray> keyLogs;

private:
    // Splits an error in two: kind and number go to the log, where errorEntry() can name them, and
    // the wording goes to details, where a test compares it separately.
    void error(const SocketError &e)
    {
        log << QStringLiteral("error %1 %2").arg(kindName(e.event)).arg(e.code);
        details << e.detail;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase(), and skips
// all of them if that fails. A slot whose name ends in _data is not a test: it supplies the rows
// for the slot of the same name, which then runs once for each row.
class tst_Tls final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clientAgainstServer_data();
    void clientAgainstServer();
    void serverAgainstClient_data();
    void serverAgainstClient();
    void notTls_data();
    void notTls();
    void handshakeTimeLimit_data();
    void handshakeTimeLimit();
    void endOfStream_data();
    void endOfStream();
    void ourCloseNotify();
    void renegotiationRefused();
    void serverName_data();
    void serverName();
    void clientCertificateShown_data();
    void clientCertificateShown();
    void choices_data();
    void choices();
    void preSharedKey_data();
    void preSharedKey();
    void resumption_data();
    void resumption();
    void dataBothWays_data();
    void dataBothWays();
    void keyLog_data();
    void keyLog();
    void selfSigned_data();
    void selfSigned();
    void settingsErrors_data();
    void settingsErrors();
    void badChoices_data();
    void badChoices();

private:
    // Names in the tests are relative to the temporary folder, so nothing is written next to the
    // sources.
    QString file(const QString &name) const { return m_dir.filePath(name); }
    bool makeCertificate(const QString &name, const QString &commonName, const QString &altNames, const QString &ca,
                         int days);
    std::shared_ptr<TlsContext> context(TlsRole role, const TlsSettings &settings, const TlsSecrets &secrets = {});
    TlsSettings clientSettings() const;
    TlsSettings serverSettings() const;
    // An s_server on a port of its own, once it listens.
    std::unique_ptr<OpenSslPeer> startServer(const QStringList &arguments, quint16 &port,
                                             const QString &host = QStringLiteral("127.0.0.1"));
    // Our server over TLS, listening: whether it listens.
    static bool startServer(TServerSocket &server, Events &events, std::shared_ptr<TlsContext> tls);
    // openssl's client towards our server, trusting our CA.
    QStringList clientArguments(const TServerSocket &server) const;
    // Our client over TLS towards address and port, started.
    void startClient(TClientSocket &client, Events &events, std::shared_ptr<TlsContext> tls, const QString &address,
                     quint16 port);

    // Holds all keys, certificates and logs of the run. QTemporaryDir removes the folder with its
    // contents when the test object goes.
    QTemporaryDir m_dir;
    // SHA-256 fingerprint of server.crt as the openssl tool prints it, set in initTestCase(). It
    // gives the code's own fingerprint text something independent to be compared with.
    QString m_serverFingerprint;
};

// Works in two openssl runs: the first makes a new P-256 key and a request, the second has the CA
// sign it. It leaves name.ext, name.key, name.csr and name.crt in the folder. The CA's .crt and
// .key must exist already. False means that a file or a run failed, and a failed first run skips
// the second.
bool tst_Tls::makeCertificate(const QString &name, const QString &commonName, const QString &altNames,
                              const QString &ca, int days)
{
    // The extensions go in a file because they are given at signing: x509 -req does not take them
    // over from the request by default.
    QFile extensions(file(name + QStringLiteral(".ext")));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    // Both purposes are listed since the same function makes server and client certificates, and a
    // certificate limited to one purpose would be refused at the other end.
    extensions.write(QStringLiteral("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n").toUtf8());
    // Client certificates come without names, and an empty subjectAltName line would not be valid,
    // so the line is left out for them.
    if (!altNames.isEmpty())
        extensions.write(QStringLiteral("subjectAltName=%1\n").arg(altNames).toUtf8());
    // Closing writes out what QFile still buffers. Without it openssl could read an incomplete
    // file.
    extensions.close();
    // With -nodes the key is stored unencrypted, so openssl does not stop to ask for a password.
    // The serial file is made on a CA's first signature and used again afterwards, which gives the
    // certificates of one CA different serial numbers.
    return OpenSslPeer::run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                             QStringLiteral("-nodes"), QStringLiteral("-keyout"), file(name + QStringLiteral(".key")),
                             QStringLiteral("-out"), file(name + QStringLiteral(".csr")), QStringLiteral("-subj"),
                             QStringLiteral("/CN=") + commonName})
        && OpenSslPeer::run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                             file(name + QStringLiteral(".csr")), QStringLiteral("-CA"),
                             file(ca + QStringLiteral(".crt")), QStringLiteral("-CAkey"),
                             file(ca + QStringLiteral(".key")), QStringLiteral("-CAcreateserial"),
                             QStringLiteral("-CAserial"), file(ca + QStringLiteral(".srl")), QStringLiteral("-days"),
                             QString::number(days), QStringLiteral("-extfile"), file(name + QStringLiteral(".ext")),
                             QStringLiteral("-out"), file(name + QStringLiteral(".crt"))});
}

// A private CA and another one, and certificates for every case, made
// with the openssl tool, not with the code under test.
void tst_Tls::initTestCase()
{
    // Stops the whole run early with a clear cause, since almost every later step starts this
    // program.
    QVERIFY(QFile::exists(QStringLiteral(OPENSSL_PROGRAM)));
    QVERIFY(m_dir.isValid());
    // Both authorities are made the same way, but the settings used by the tests trust only "ca".
    // Whatever "other-ca" signs is therefore well formed and still has to be refused.
    for (const QString &ca : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
        QVERIFY(OpenSslPeer::run(
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), file(ca + QStringLiteral(".key")), QStringLiteral("-out"),
             file(ca + QStringLiteral(".crt")), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
             ca == QLatin1String("ca") ? QStringLiteral("/CN=Kestrova Test CA") : QStringLiteral("/CN=Other CA")}));
    }
    // Naming localhost and both loopback addresses lets one certificate serve the rows that
    // connect by name, by IPv4 and by IPv6.
    const QString local = QStringLiteral("DNS:localhost,IP:127.0.0.1,IP:::1");
    QVERIFY(makeCertificate(QStringLiteral("server"), QStringLiteral("localhost"), local, QStringLiteral("ca"), 30));
    // Minus one day puts the end of validity in the past. Names and CA are right, so expiry is the
    // only reason left to refuse it.
    QVERIFY(makeCertificate(QStringLiteral("expired"), QStringLiteral("localhost"), local, QStringLiteral("ca"), -1));
    // Signed by the trusted CA and still valid, so only the check of the name or address can fail.
    QVERIFY(makeCertificate(QStringLiteral("wrongname"), QStringLiteral("elsewhere"),
                            QStringLiteral("DNS:elsewhere.invalid"), QStringLiteral("ca"), 30));
    QVERIFY(
        makeCertificate(QStringLiteral("wrongca"), QStringLiteral("localhost"), local, QStringLiteral("other-ca"), 30));
    // The two client certificates differ in the CA behind them: the first has to pass the server's
    // check, the second has to fail it.
    QVERIFY(makeCertificate(QStringLiteral("client"), QStringLiteral("Kestrova Test Client"), QString(),
                            QStringLiteral("ca"), 30));
    QVERIFY(makeCertificate(QStringLiteral("client-other"), QStringLiteral("Stranger"), QString(),
                            QStringLiteral("other-ca"), 30));
    // Encrypts the same key that belongs to client.crt, so certificate and key still match once
    // the password is given. The tests that open this file repeat the password, so both places
    // must change together.
    QVERIFY(OpenSslPeer::run({QStringLiteral("pkey"), QStringLiteral("-in"), file(QStringLiteral("client.key")),
                              QStringLiteral("-aes256"), QStringLiteral("-passout"), QStringLiteral("pass:secret"),
                              QStringLiteral("-out"), file(QStringLiteral("client-encrypted.key"))}));
    // Packs the client's certificate and key into one file, for the tests that load an identity
    // from PKCS#12 instead of two PEM files.
    QVERIFY(OpenSslPeer::run(
        {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), file(QStringLiteral("client.crt")),
         QStringLiteral("-inkey"), file(QStringLiteral("client.key")), QStringLiteral("-passout"),
         QStringLiteral("pass:bundle"), QStringLiteral("-out"), file(QStringLiteral("client.p12"))}));
    // The folder has to exist before the copy below, because QFile::copy does not create folders.
    QVERIFY(QDir().mkpath(file(QStringLiteral("cas"))));
    // A FIFO typed where a file goes: opening it to read would wait for a writer.
    QCOMPARE(::mkfifo(QFile::encodeName(file(QStringLiteral("pipe.pem"))).constData(), 0600), 0);
    QVERIFY(QFile::copy(file(QStringLiteral("ca.crt")), file(QStringLiteral("cas/test-ca.pem"))));
    // A folder that stays empty, for the row that expects a CA folder without certificates to be
    // an error.
    QVERIFY(QDir().mkpath(file(QStringLiteral("empty"))));
    QByteArray printed;
    QVERIFY(OpenSslPeer::run({QStringLiteral("x509"), QStringLiteral("-in"), file(QStringLiteral("server.crt")),
                              QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256")},
                             &printed));
    // openssl prints one line such as "sha256 Fingerprint=AB:CD:...", so what follows the last
    // equals sign is the fingerprint. With no output at all the result is an empty string, which
    // the next check catches.
    m_serverFingerprint = QString::fromLatin1(printed.trimmed().split('=').last());
    QVERIFY(!m_serverFingerprint.isEmpty());
}

// Shortens TlsContext::make() for tests that expect success. A failure is printed as a warning and
// becomes a null pointer, so callers check the result before using it. Tests about the errors
// themselves call make() directly.
std::shared_ptr<TlsContext> tst_Tls::context(TlsRole role, const TlsSettings &settings, const TlsSecrets &secrets)
{
    Expected<std::shared_ptr<TlsContext>, TlsSettingsError> made = TlsContext::make(role, settings, secrets);
    if (!made) {
        qWarning("context: %s", qPrintable(made.error().text()));
        return nullptr;
    }
    return *made;
}

// Trusts the first test CA and leaves everything else at the defaults of TlsSettings. Tests change
// the returned copy, which affects no other test.
TlsSettings tst_Tls::clientSettings() const
{
    TlsSettings settings;
    settings.trustedCas = file(QStringLiteral("ca.crt"));
    return settings;
}

// The trusted CA is there for checking client certificates. Setting it does not demand one: that
// takes requireClientCertificate as well.
TlsSettings tst_Tls::serverSettings() const
{
    TlsSettings settings;
    settings.certificateFile = file(QStringLiteral("server.crt"));
    settings.keyFile = file(QStringLiteral("server.key"));
    settings.trustedCas = file(QStringLiteral("ca.crt"));
    return settings;
}

// port is an output: callers pass in a zero and read the chosen port after the call. An empty
// pointer means the server did not start.
std::unique_ptr<OpenSslPeer> tst_Tls::startServer(const QStringList &arguments, quint16 &port, const QString &host)
{
    return StartOpenSslServer(arguments, port, host);
}

// Recorder and factory are set before activation, so the first connection already speaks TLS and
// none of its events is missed. setActive() returns something that tests true on failure, hence
// the negation.
bool tst_Tls::startServer(TServerSocket &server, Events &events, std::shared_ptr<TlsContext> tls)
{
    events.attach(&server);
    // Moves only this function's own pointer. A caller that kept its copy still shares the context
    // with the connections made here.
    server.setTransportFactory(TlsTransportFactory(std::move(tls), events.observer()));
    return !server.setActive(true);
}

// The server must be listening already, because its port is read here. Callers append their own
// options to the list. By default s_client carries on after a failed certificate check, so a test
// that wants it to stop adds -verify_return_error.
QStringList tst_Tls::clientArguments(const TServerSocket &server) const
{
    return {QStringLiteral("s_client"), QStringLiteral("-connect"),
            QStringLiteral("127.0.0.1:%1").arg(server.LocalPort()), QStringLiteral("-CAfile"),
            file(QStringLiteral("ca.crt"))};
}

// Returns without an outcome: success or failure shows up later in events.log, and the caller
// waits for it there. The recorder and the factory come first because setActive() may start the
// connection at once.
void tst_Tls::startClient(TClientSocket &client, Events &events, std::shared_ptr<TlsContext> tls,
                          const QString &address, quint16 port)
{
    events.attach(&client);
    client.setTransportFactory(TlsTransportFactory(std::move(tls), events.observer()));
    client.setAddress(address);
    client.setPort(port);
    client.setActive(true);
}

// One row is one server setup with the whole log the client should produce. The version to start
// from travels as an int and is cast back to TlsVersion in the test. An empty version belongs to
// rows whose handshake fails, where it is not looked at.
void tst_Tls::clientAgainstServer_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("lowest");
    QTest::addColumn<QString>("ciphers");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("version");

    const QString server = QStringLiteral("server");
    const QStringList tls12{QStringLiteral("-tls1_2")};
    const QStringList none;
    const QStringList connected{kConnect};
    // A single entry: a handshake that fails has announced no connect, so no disconnect may follow
    // it either.
    const QStringList refused{errorEntry("connect", EPROTO)};
    const int v12 = int(TlsVersion::Tls12);
    const int v13 = int(TlsVersion::Tls13);
    QTest::newRow("TLS 1.3") << server << none << "localhost" << true << v12 << "" << connected << ""
                             << "TLSv1.3";
    QTest::newRow("TLS 1.2") << server << tls12 << "localhost" << true << v12 << "" << connected << ""
                             << "TLSv1.2";
    QTest::newRow("IPv4 address") << server << none << "127.0.0.1" << true << v12 << "" << connected << ""
                                  << "TLSv1.3";
    // The expected details join the program's own Chinese wording with OpenSSL's reason after a
    // full-width colon. Changing either part breaks the comparison.
    QTest::newRow("expired") << "expired" << none << "localhost" << true << v12 << "" << refused
                             << "证书验证失败：certificate has expired"
                             << "";
    // Same certificate as the row after it, but reached by name: the failure has to speak of a
    // host name here and of an IP address there, which shows that the right kind of check was
    // made.
    QTest::newRow("wrong name") << "wrongname" << none << "localhost" << true << v12 << "" << refused
                                << "证书验证失败：hostname mismatch"
                                << "";
    QTest::newRow("address not in certificate")
        << "wrongname" << none << "127.0.0.1" << true << v12 << "" << refused << "证书验证失败：IP address mismatch"
        << "";
    // A certificate names an address without the interface it is reached
    // through: checked all the same.
    QTest::newRow("IPv6 address with its scope") << server << none << "::1%lo" << true << v12 << "" << connected << ""
                                                 << "TLSv1.3";
    QTest::newRow("scoped address not in certificate")
        << "wrongname" << none << "::1%lo" << true << v12 << "" << refused << "证书验证失败：IP address mismatch"
        << "";
    // The name and the dates are fine. The chain ends at an issuer that the client's CA file does
    // not hold.
    QTest::newRow("wrong CA") << "wrongca" << none << "localhost" << true << v12 << "" << refused
                              << "证书验证失败：unable to get local issuer certificate"
                              << "";
    // The server speaks only TLS 1.2 and the client starts at 1.3. The server notices and answers
    // with an alert, so the text reports what the peer said.
    QTest::newRow("no common version") << server << tls12 << "localhost" << true << v13 << "" << refused
                                       << "无共同的协议版本：对方发来警报 protocol version"
                                       << "";
    // A capital -Verify makes the certificate compulsory, and the client has none. In TLS 1.2 the
    // server refuses before the client's handshake is complete, so the failure is still a connect
    // error.
    QTest::newRow("client certificate required, TLS 1.2")
        << server << QStringList{QStringLiteral("-tls1_2"), QStringLiteral("-Verify"), QStringLiteral("1")}
        << "localhost" << true << v12 << "" << refused << "对方要求客户端证书：对方发来警报 handshake failure"
        << "";
    // TLS 1.3's client has finished its handshake when the server refuses.
    QTest::newRow("client certificate required, TLS 1.3")
        << server << QStringList{QStringLiteral("-tls1_3"), QStringLiteral("-Verify"), QStringLiteral("1")}
        << "localhost" << true << v12 << "" << QStringList{kConnect, errorEntry("disconnect", EPROTO), kDisconnect}
        << "对方要求客户端证书：对方发来警报 certificate required"
        << "TLSv1.3";
    // The server's key is an EC key, so it cannot serve a cipher suite that needs an RSA
    // certificate, and the two ends are left with nothing in common.
    QTest::newRow("no common cipher") << server << tls12 << "localhost" << true << v12 << "ECDHE-RSA-AES128-GCM-SHA256"
                                      << refused << "对方发来警报 handshake failure"
                                      << "";
    // The same expired certificate as above now has to connect, since checking is not enforced.
    QTest::newRow("not verified") << "expired" << none << "localhost" << false << v12 << "" << connected << ""
                                  << "TLSv1.3";
}

// Our client against openssl's server: what it negotiated and the server's
// whole chain with each certificate's check, or the failure in words.
void tst_Tls::clientAgainstServer()
{
    QFETCH(QString, certificate);
    QFETCH(QStringList, serverOptions);
    QFETCH(QString, address);
    QFETCH(bool, verify);
    QFETCH(int, lowest);
    QFETCH(QString, ciphers);
    QFETCH(QStringList, expected);
    QFETCH(QString, detail);
    QFETCH(QString, version);

    quint16 port = 0;
    // The server accepts only h2 while the client offers mqtt first, so h2 in the result proves a
    // real choice and not just the first offer. An address starting with a colon is IPv6, so
    // "::1%lo" makes the server listen on [::1] and the other rows use 127.0.0.1.
    const auto server =
        startServer(QStringList{QStringLiteral("-cert"), file(certificate + QStringLiteral(".crt")),
                                QStringLiteral("-key"), file(certificate + QStringLiteral(".key")),
                                QStringLiteral("-CAfile"), file(QStringLiteral("ca.crt")),
                                QStringLiteral("-verify_return_error"), QStringLiteral("-alpn"), QStringLiteral("h2")}
                        + serverOptions,
                    port, address.startsWith(u':') ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1"));
    QVERIFY(server);
    TlsSettings settings = clientSettings();
    settings.verifyPeer = verify;
    settings.lowestVersion = TlsVersion(lowest);
    settings.tls12Ciphers = ciphers;
    // The cipher list governs TLS 1.2 alone. Without this cap the client would go on offering TLS
    // 1.3 suites besides the one under test.
    if (!ciphers.isEmpty())
        settings.highestVersion = TlsVersion::Tls12;
    settings.alpn = QStringList{QStringLiteral("mqtt"), QStringLiteral("h2")};
    const auto tls = context(TlsRole::Client, settings);
    QVERIFY(tls);
    TClientSocket client;
    Events events;
    startClient(client, events, tls, address, port);

    QTRY_COMPARE_WITH_TIMEOUT(events.log, expected, 10000);
    // The log matched once, but something could still follow, such as a disconnect after a
    // refusal. The comparison is repeated after this call to catch that.
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.log, expected);
    QCOMPARE(events.details, detail.isEmpty() ? QStringList() : QStringList{detail});
    // Holds for refused handshakes too: the observer reports a handshake that ended, whichever way
    // it ended.
    QCOMPARE(events.infos.size(), 1);
    const TlsConnectionInfo &info = events.infos.first();
    // Rows that never connected end here. Their log and their wording have been checked, and there
    // is no negotiated state to compare.
    if (!expected.contains(kConnect))
        return;
    QCOMPARE(info.version, version);
    if (expected.size() > 1)
        return; // refused after its handshake: nothing negotiated to check
    QCOMPARE(info.alpn, QByteArray("h2"));
    // The context is new for each row, so it has no earlier session to offer.
    QVERIFY(!info.resumed);
    QVERIFY(!info.cipher.isEmpty());
    QVERIFY(!info.group.isEmpty());
    // The leaf, and the CA that the check ended in.
    QCOMPARE(info.peerChain.size(), 2);
    const TlsCertificateInfo &leaf = info.peerChain.at(0);
    QCOMPARE(leaf.subject, QStringLiteral("CN=localhost"));
    QCOMPARE(leaf.issuer, QStringLiteral("CN=Kestrova Test CA"));
    // Has to match the names given in initTestCase(), in the same order. The expired certificate
    // carries them as well, so the check also fits the row without enforcement.
    QCOMPARE(leaf.subjectAltNames,
             (QStringList{QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1"), QStringLiteral("IP:::1")}));
    QCOMPARE(leaf.keyType, QStringLiteral("EC P-256"));
    QCOMPARE(leaf.keyBits, 256);
    QVERIFY(leaf.sentByPeer);
    QVERIFY(leaf.notBefore.isValid() && leaf.notAfter.isValid());
    const TlsCertificateInfo &root = info.peerChain.at(1);
    QCOMPARE(root.subject, QStringLiteral("CN=Kestrova Test CA"));
    QCOMPARE(root.check, TlsCertificateInfo::Check::Passed);
    // The verified rows that get this far all use server.crt, so its fingerprint and its 30 days
    // apply to each of them. The other branch is the expired certificate.
    if (verify) {
        QCOMPARE(leaf.check, TlsCertificateInfo::Check::Passed);
        QCOMPARE(leaf.fingerprintText(), m_serverFingerprint);
        QCOMPARE(qAbs(leaf.notBefore.daysTo(leaf.notAfter)), 30);
    } else {
        // Not enforced, but checked and shown.
        QCOMPARE(leaf.check, TlsCertificateInfo::Check::Failed);
        QCOMPARE(leaf.checkFailure, QStringLiteral("certificate has expired"));
    }
    // The text shown to a user is checked for the same facts as the fields, so the two cannot
    // drift apart unnoticed.
    const QString text = info.text();
    QVERIFY(text.contains(QStringLiteral("协议版本：") + version));
    QVERIFY(text.contains(QStringLiteral("ALPN：h2")));
    QVERIFY(text.contains(QStringLiteral("[0] 主题：CN=localhost")));
    QVERIFY(text.contains(QStringLiteral("SHA-256 指纹：") + leaf.fingerprintText()));
}

// Each row pairs our server's demands with s_client's options. An empty peerSubject on a connected
// row means that the server must have seen no client certificate.
void tst_Tls::serverAgainstClient_data()
{
    QTest::addColumn<bool>("require");
    QTest::addColumn<QStringList>("clientOptions");
    QTest::addColumn<QStringList>("alpn");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("peerSubject");

    // The server lists mqtt first and the client offers only h2, so the choice has to come from
    // what both have.
    const QStringList ours{QStringLiteral("mqtt"), QStringLiteral("h2")};
    const QStringList connected{kConnect};
    const QStringList refused{errorEntry("connect", EPROTO)};
    // Options that make s_client present the named certificate. It captures this because the paths
    // come from file().
    const auto withCertificate = [this](const QString &name) {
        return QStringList{QStringLiteral("-cert"), file(name + QStringLiteral(".crt")), QStringLiteral("-key"),
                           file(name + QStringLiteral(".key"))};
    };
    QTest::newRow("TLS 1.3") << false << QStringList() << ours << connected << ""
                             << "TLSv1.3"
                             << "";
    QTest::newRow("TLS 1.2") << false << QStringList{QStringLiteral("-tls1_2")} << ours << connected << ""
                             << "TLSv1.2"
                             << "";
    QTest::newRow("client certificate") << true << withCertificate(QStringLiteral("client")) << ours << connected << ""
                                        << "TLSv1.3"
                                        << "CN=Kestrova Test Client";
    QTest::newRow("client certificate, TLS 1.2")
        << true << withCertificate(QStringLiteral("client")) + QStringList{QStringLiteral("-tls1_2")} << ours
        << connected << ""
        << "TLSv1.2"
        << "CN=Kestrova Test Client";
    // The server finds out during its own handshake that the certificate is missing, in TLS 1.3
    // too, so this end logs a connect error. The client's view of the same refusal in TLS 1.3 is a
    // connect followed by a disconnect.
    QTest::newRow("client certificate absent")
        << true << QStringList() << ours << refused << "客户端未提供证书：peer did not return a certificate"
        << ""
        << "";
    // The certificate is presented properly but comes from the CA that the server does not trust.
    QTest::newRow("client certificate of another CA")
        << true << withCertificate(QStringLiteral("client-other")) << ours << refused
        << "证书验证失败：unable to get local issuer certificate"
        << ""
        << "";
    // With mqtt on one side and h2 on the other, the handshake has to be refused and not carried
    // on without an application protocol.
    QTest::newRow("no common protocol") << false << QStringList() << QStringList{QStringLiteral("mqtt")} << refused
                                        << "无共同的应用协议（ALPN）：no application protocol"
                                        << ""
                                        << "";
}

// Our server against openssl's client, with and without client certificates.
void tst_Tls::serverAgainstClient()
{
    QFETCH(bool, require);
    QFETCH(QStringList, clientOptions);
    QFETCH(QStringList, alpn);
    QFETCH(QStringList, expected);
    QFETCH(QString, detail);
    QFETCH(QString, version);
    QFETCH(QString, peerSubject);

    TlsSettings settings = serverSettings();
    settings.requireClientCertificate = require;
    settings.alpn = alpn;
    const auto tls = context(TlsRole::Server, settings);
    QVERIFY(tls);
    TServerSocket server;
    Events events;
    QVERIFY(startServer(server, events, tls));

    // -verify_return_error makes the client give up if it cannot verify our certificate, so a
    // connect also means that our server's chain and certificate were accepted.
    OpenSslPeer client(clientArguments(server)
                       + QStringList{QStringLiteral("-verify_return_error"), QStringLiteral("-servername"),
                                     QStringLiteral("localhost"), QStringLiteral("-alpn"), QStringLiteral("h2")}
                       + clientOptions);
    QVERIFY(client.started);
    QTRY_COMPARE_WITH_TIMEOUT(events.log, expected, 10000);
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.log, expected);
    QCOMPARE(events.details, detail.isEmpty() ? QStringList() : QStringList{detail});
    QCOMPARE(events.infos.size(), 1);
    // A detail means the row expected a refusal, and nothing was negotiated that could be
    // compared.
    if (!detail.isEmpty())
        return;
    const TlsConnectionInfo &info = events.infos.first();
    QCOMPARE(info.version, version);
    QCOMPARE(info.alpn, QByteArray("h2"));
    // A server that asked for no certificate must not report one. When it did ask, the chain
    // starts with the client's own certificate, and further entries are allowed.
    if (peerSubject.isEmpty()) {
        QVERIFY(info.peerChain.isEmpty());
    } else {
        QVERIFY(info.peerChain.size() >= 1);
        QCOMPARE(info.peerChain.first().subject, peerSubject);
        QCOMPARE(info.peerChain.first().check, TlsCertificateInfo::Check::Passed);
    }
    // The client prints its verdict at its own pace, possibly after our connect event, so this
    // waits instead of comparing at once.
    QTRY_VERIFY(client.output.contains("Verify return code: 0 (ok)"));
}

// The expected text differs by what arrives: OpenSSL's server side recognises an HTTP request,
// while other bytes fail as a wrong version number.
void tst_Tls::notTls_data()
{
    QTest::addColumn<bool>("ourServer");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("detail");
    QTest::newRow("server gets plain text")
        << true << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << "对方发来的不是 TLS 记录：http request";
    QTest::newRow("server gets garbage") << true << QByteArray(64, '\xAB')
                                         << "对方发来的不是 TLS 记录：wrong version number";
    QTest::newRow("client gets plain text")
        << false << QByteArray("220 device ready\r\n") << "对方发来的不是 TLS 记录：wrong version number";
}

// A peer that sends anything but a handshake fails it, with an entry that
// says so, on either end; nothing is listed or announced.
void tst_Tls::notTls()
{
    QFETCH(bool, ourServer);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, detail);
    Events events;
    const QStringList failed{errorEntry("connect", EPROTO)};
    if (ourServer) {
        TServerSocket server;
        const auto tls = context(TlsRole::Server, serverSettings());
        QVERIFY(tls);
        QVERIFY(startServer(server, events, tls));
        // A plain TCP client, so the server gets exactly these bytes and no handshake.
        LoopbackClient peer(server.LocalPort());
        QVERIFY(peer.connected);
        QVERIFY(peer.send(bytes));
        QTRY_COMPARE(events.log, failed);
        QVERIFY(socketLoopPassed());
        QCOMPARE(server.ActiveConnections(), 0);
    } else {
        // Here a bare listener plays the server: it accepts the connection and answers the
        // client's greeting with text.
        LoopbackListener listener;
        QVERIFY(listener.listening);
        TClientSocket client;
        const auto tls = context(TlsRole::Client, clientSettings());
        QVERIFY(tls);
        startClient(client, events, tls, QStringLiteral("127.0.0.1"), listener.port());
        // There is no peer to hold until the client's connection has arrived, hence the optional.
        // Each try of the wait below replaces the earlier object, and the wait ends with the first
        // one that is open.
        std::optional<LoopbackClient> peer;
        QVERIFY(QTest::qWaitFor([&] { return peer.emplace(listener.takePending()).isOpen(); }, 5000));
        QVERIFY(peer->send(bytes));
        QTRY_COMPARE(events.log, failed);
        QVERIFY(socketLoopPassed());
        // Both are asked, because a socket stuck half-way would be connecting without being
        // active.
        QVERIFY(!client.Active() && !client.Connecting());
    }
    QCOMPARE(events.log, failed);
    QCOMPARE(events.details, QStringList{detail});
}

// An empty byte string means that the peer connects and then stays silent. The other rows send
// something first, to show that an unfinished record does not count as progress enough to escape
// the limit.
void tst_Tls::handshakeTimeLimit_data()
{
    QTest::addColumn<bool>("ourServer");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("server, silent peer") << true << QByteArray();
    // The first bytes of a record that never comes whole.
    QTest::newRow("server, peer stops mid-record") << true << QByteArray("\x16\x03\x01\x02\x00\x01\x00", 7);
    QTest::newRow("client, silent server") << false << QByteArray();
    // The length is given by hand because the data contains a zero byte, at which a plain string
    // would end: only three of the six bytes would be sent.
    QTest::newRow("client, server stops mid-record") << false << QByteArray("\x16\x03\x03\x00\x7a\x02", 6);
}

// A handshake that does not end within its time limit fails with the
// time-out's entry; nothing is listed or announced, nothing follows.
void tst_Tls::handshakeTimeLimit()
{
    QFETCH(bool, ourServer);
    QFETCH(QByteArray, bytes);
    Events events;
    // The limit has an error number of its own, which tells it apart from the protocol errors of
    // the other tests.
    const QStringList failed{errorEntry("connect", ETIMEDOUT)};
    // The text gives the limit in seconds, so it has to agree with the 300 ms set in both branches
    // below.
    const QString detail = QStringLiteral("握手超时：0.3 秒内未完成");
    QElapsedTimer elapsed;
    if (ourServer) {
        TlsSettings settings = serverSettings();
        settings.handshakeTimeLimitMs = 300;
        const auto tls = context(TlsRole::Server, settings);
        QVERIFY(tls);
        TServerSocket server;
        QVERIFY(startServer(server, events, tls));
        LoopbackClient peer(server.LocalPort());
        QVERIFY(peer.connected);
        // Measured from just after the TCP connection is made, close to the moment the server can
        // start counting.
        elapsed.start();
        if (!bytes.isEmpty())
            QVERIFY(peer.send(bytes));
        QTRY_COMPARE_WITH_TIMEOUT(events.log, failed, 5000);
        QVERIFY(socketLoopPassed());
        QCOMPARE(server.ActiveConnections(), 0);
    } else {
        TlsSettings settings = clientSettings();
        settings.handshakeTimeLimitMs = 300;
        const auto tls = context(TlsRole::Client, settings);
        QVERIFY(tls);
        LoopbackListener listener;
        QVERIFY(listener.listening);
        TClientSocket client;
        // Started before the client, so the time measured includes making the connection and
        // cannot come out shorter than the limit for that reason.
        elapsed.start();
        startClient(client, events, tls, QStringLiteral("127.0.0.1"), listener.port());
        std::optional<LoopbackClient> peer;
        QVERIFY(QTest::qWaitFor([&] { return peer.emplace(listener.takePending()).isOpen(); }, 5000));
        if (!bytes.isEmpty())
            QVERIFY(peer->send(bytes));
        QTRY_COMPARE_WITH_TIMEOUT(events.log, failed, 5000);
        QVERIFY(socketLoopPassed());
        QVERIFY(!client.Active() && !client.Connecting());
    }
    // Proves that the limit itself ended the handshake and not an early failure. The bound is 250
    // and not 300 because the test's clock and the limit do not start at the same instant.
    QVERIFY(elapsed.elapsed() >= 250);
    QCOMPARE(events.log, failed);
    QCOMPARE(events.details, QStringList{detail});
}

void tst_Tls::endOfStream_data()
{
    QTest::addColumn<bool>("closeNotify");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("details");
    QTest::newRow("close_notify") << true << QStringList{kConnect, kDisconnect} << QStringList();
    // The error comes before the disconnect, so a listener knows that the data may be incomplete
    // by the time it hears of the end.
    QTest::newRow("closed without close_notify")
        << false << QStringList{kConnect, errorEntry("disconnect", EPROTO), kDisconnect}
        << QStringList{QStringLiteral("对方未发送 close_notify 就关闭了连接，数据可能不完整")};
}

// openssl's client ends the stream with close_notify (its input ends) or
// goes without one (it is killed): an orderly close, or a stream cut short.
void tst_Tls::endOfStream()
{
    QFETCH(bool, closeNotify);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, details);
    const auto tls = context(TlsRole::Server, serverSettings());
    QVERIFY(tls);
    TServerSocket server;
    Events events;
    QVERIFY(startServer(server, events, tls));
    // Started without -quiet on purpose: with it s_client ignores the end of its input, and the
    // orderly row would never finish.
    OpenSslPeer client(clientArguments(server));
    QVERIFY(client.started);
    QTRY_COMPARE(events.log, QStringList{kConnect});
    client.write("last words\n");
    // The line has to arrive before the client ends. Killing it earlier could lose the data, and
    // the test would then depend on timing.
    QTRY_COMPARE(events.received, QByteArray("last words\n"));
    if (closeNotify)
        client.closeWriting();
    else
        client.stop();
    QTRY_COMPARE(events.log, expected);
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.log, expected);
    QCOMPARE(events.details, details);
}

// Our close says close_notify after every byte sent: our own client, on the
// other end, sees the bytes and then an orderly end.
void tst_Tls::ourCloseNotify()
{
    const auto serverTls = context(TlsRole::Server, serverSettings());
    const auto clientTls = context(TlsRole::Client, clientSettings());
    // Both contexts are checked together; a null one would otherwise go unnoticed into a factory.
    QVERIFY(serverTls && clientTls);
    TServerSocket server;
    Events serverEvents;
    QVERIFY(startServer(server, serverEvents, serverTls));
    TClientSocket client;
    Events clientEvents;
    startClient(client, clientEvents, clientTls, QStringLiteral("localhost"), server.LocalPort());
    // The two ends do not finish at the same moment, so both are awaited. The server's connection
    // must exist before Connections(0) is asked for.
    QTRY_COMPARE(serverEvents.log, QStringList{kConnect});
    QTRY_COMPARE(clientEvents.log, QStringList{kConnect});
    // 3 MiB is 3,145,728 bytes. The close follows directly without going back to the event loop,
    // so whatever is still waiting to be sent has to go out before the end is announced.
    const QByteArray bytes = pattern(3 * 1024 * 1024, 1);
    TCustomWinSocket *socket = server.Connections(0);
    // SendBytes() has to accept the whole block in one call; there is no second attempt for a
    // rest.
    QCOMPARE(socket->SendBytes(bytes), bytes.size());
    socket->Close();
    QTRY_COMPARE_WITH_TIMEOUT(clientEvents.log, (QStringList{kConnect, kDisconnect}), 10000);
    QVERIFY(clientEvents.received == bytes);
    QVERIFY(socketLoopPassed());
    // An end without close_notify would leave a text here, so an empty list is what shows an
    // orderly close.
    QCOMPARE(clientEvents.details, QStringList());
}

// A TLS 1.2 peer that asks to renegotiate is refused: an entry and a clean
// close, the connection never stuck half-way.
void tst_Tls::renegotiationRefused()
{
    const auto tls = context(TlsRole::Server, serverSettings());
    QVERIFY(tls);
    TServerSocket server;
    Events events;
    QVERIFY(startServer(server, events, tls));
    // TLS 1.2 is forced because TLS 1.3 has no renegotiation. -quiet is left out, as it would make
    // s_client send the letter below as data instead of obeying it.
    OpenSslPeer client(clientArguments(server) << QStringLiteral("-tls1_2"));
    QVERIFY(client.started);
    QTRY_COMPARE(events.log, QStringList{kConnect});
    client.write("R\n"); // s_client's command to renegotiate
    // The connection was already announced, so the refusal is a disconnect error and the
    // disconnect still follows it.
    const QStringList closed{kConnect, errorEntry("disconnect", EPROTO), kDisconnect};
    QTRY_COMPARE(events.log, closed);
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.log, closed);
    QCOMPARE(events.details, QStringList{QStringLiteral("对方要求重新协商，已拒绝：对方发来警报 handshake failure")});
}

// An empty sni means that no name was set by hand. The last column is the name both ends have to
// report, and empty means that none was sent.
void tst_Tls::serverName_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("sni");
    QTest::addColumn<QString>("received");
    QTest::newRow("name") << "localhost"
                          << ""
                          << "localhost";
    // SNI carries host names and not IP addresses, so a connection by address has no name to send.
    QTest::newRow("address") << "127.0.0.1"
                             << ""
                             << "";
    // The name set by hand is also the one the certificate is checked against.
    QTest::newRow("address, name set") << "127.0.0.1"
                                       << "localhost"
                                       << "localhost";
}

// SNI carries the name typed, none for an address, or the name set.
void tst_Tls::serverName()
{
    QFETCH(QString, address);
    QFETCH(QString, sni);
    QFETCH(QString, received);
    const auto serverTls = context(TlsRole::Server, serverSettings());
    TlsSettings settings = clientSettings();
    settings.sniName = sni;
    const auto clientTls = context(TlsRole::Client, settings);
    QVERIFY(serverTls && clientTls);
    TServerSocket server;
    Events serverEvents;
    QVERIFY(startServer(server, serverEvents, serverTls));
    TClientSocket client;
    Events clientEvents;
    startClient(client, clientEvents, clientTls, address, server.LocalPort());
    QTRY_COMPARE(clientEvents.log, QStringList{kConnect});
    QTRY_COMPARE(serverEvents.log, QStringList{kConnect});
    // The server's value comes from what was received, the client's from what it meant to send, so
    // comparing both shows that they agree. Reading infos here relies on the observer having run
    // by the time the connect is logged.
    QCOMPARE(serverEvents.infos.first().serverName, received);
    QCOMPARE(clientEvents.infos.first().serverName, received);
}

// The version column holds an openssl option and not a protocol name: it is passed straight to the
// server.
void tst_Tls::clientCertificateShown_data()
{
    QTest::addColumn<bool>("pkcs12");
    QTest::addColumn<QString>("version");
    QTest::newRow("PEM, TLS 1.3") << false << "-tls1_3";
    QTest::newRow("PEM, TLS 1.2") << false << "-tls1_2";
    QTest::newRow("PKCS#12") << true << "-tls1_3";
}

// Our client shows its certificate to a server that requires one, and the
// server (openssl's) takes it: data flows.
void tst_Tls::clientCertificateShown()
{
    QFETCH(bool, pkcs12);
    QFETCH(QString, version);
    quint16 port = 0;
    // -verify_return_error makes the server break off if the certificate does not check out.
    // -quiet keeps its own messages out of the output, which is compared exactly below.
    const auto server =
        startServer({QStringLiteral("-cert"), file(QStringLiteral("server.crt")), QStringLiteral("-key"),
                     file(QStringLiteral("server.key")), QStringLiteral("-CAfile"), file(QStringLiteral("ca.crt")),
                     QStringLiteral("-Verify"), QStringLiteral("1"), QStringLiteral("-verify_return_error"),
                     QStringLiteral("-quiet"), version},
                    port);
    QVERIFY(server);
    TlsSettings settings = clientSettings();
    TlsSecrets secrets;
    // A PKCS#12 file holds the certificate and the key together, so keyFile stays empty in this
    // branch. The passwords in both branches are those set in initTestCase().
    if (pkcs12) {
        settings.identityFormat = TlsSettings::IdentityFormat::Pkcs12;
        settings.certificateFile = file(QStringLiteral("client.p12"));
        secrets.keyPassword = "bundle";
    } else {
        // Uses the encrypted copy of the key, so the PEM rows also show that the password reaches
        // the key's decryption.
        settings.certificateFile = file(QStringLiteral("client.crt"));
        settings.keyFile = file(QStringLiteral("client-encrypted.key"));
        secrets.keyPassword = "secret";
    }
    const auto tls = context(TlsRole::Client, settings, secrets);
    QVERIFY(tls);
    TClientSocket client;
    Events events;
    startClient(client, events, tls, QStringLiteral("localhost"), port);
    QTRY_COMPARE(events.log, QStringList{kConnect});
    client.Socket()->SendBytes("hello\n");
    // In TLS 1.3 the client counts as connected before the server has judged its certificate. Data
    // arriving at the server is the proof that it was accepted.
    QTRY_COMPARE(server->output, QByteArray("hello\n"));
    QVERIFY(socketLoopPassed());
    QCOMPARE(events.log, QStringList{kConnect});
}

// The first four columns are what is asked for and the last two are what must be in use. Names can
// differ between them: P-256 is reported as secp256r1 and X25519 in lower case.
void tst_Tls::choices_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("ciphers");
    QTest::addColumn<QString>("suites");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<QString>("group");
    QTest::newRow("TLS 1.3 suite") << ""
                                   << ""
                                   << "TLS_CHACHA20_POLY1305_SHA256"
                                   << "X25519"
                                   << "TLS_CHACHA20_POLY1305_SHA256"
                                   << "x25519";
    // The suite needs an ECDSA certificate, which server.crt is.
    QTest::newRow("TLS 1.2 cipher") << "-tls1_2"
                                    << "ECDHE-ECDSA-AES128-GCM-SHA256"
                                    << ""
                                    << "P-256"
                                    << "ECDHE-ECDSA-AES128-GCM-SHA256"
                                    << "secp256r1";
    // Only the group is chosen here, so the suite expected is the one that the defaults of both
    // ends lead to.
    QTest::newRow("group") << ""
                           << ""
                           << ""
                           << "P-384"
                           << "TLS_AES_256_GCM_SHA384"
                           << "secp384r1";
}

// The cipher list, the suites and the groups asked for are what is used.
void tst_Tls::choices()
{
    QFETCH(QString, options);
    QFETCH(QString, ciphers);
    QFETCH(QString, suites);
    QFETCH(QString, groups);
    QFETCH(QString, cipher);
    QFETCH(QString, group);
    quint16 port = 0;
    QStringList arguments{QStringLiteral("-cert"), file(QStringLiteral("server.crt")), QStringLiteral("-key"),
                          file(QStringLiteral("server.key"))};
    // An empty string would still be passed on as an argument of its own, so it is left out.
    if (!options.isEmpty())
        arguments << options;
    const auto server = startServer(arguments, port);
    QVERIFY(server);
    TlsSettings settings = clientSettings();
    // Rows leave some of these empty, which keeps the default for that setting.
    settings.tls12Ciphers = ciphers;
    settings.tls13Suites = suites;
    settings.groups = groups;
    const auto tls = context(TlsRole::Client, settings);
    QVERIFY(tls);
    TClientSocket client;
    Events events;
    startClient(client, events, tls, QStringLiteral("localhost"), port);
    QTRY_COMPARE(events.log, QStringList{kConnect});
    QCOMPARE(events.infos.first().cipher, cipher);
    QCOMPARE(events.infos.first().group, group);
}

// version is the option given to openssl, and expectedVersion is the name that the connection info
// must report for it.
void tst_Tls::preSharedKey_data()
{
    QTest::addColumn<bool>("ourServer");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expectedVersion");
    QTest::newRow("TLS 1.2 PSK, our client") << false << "-tls1_2"
                                             << "TLSv1.2";
    QTest::newRow("TLS 1.3 external PSK, our client") << false << "-tls1_3"
                                                      << "TLSv1.3";
    QTest::newRow("TLS 1.2 PSK, our server") << true << "-tls1_2"
                                             << "TLSv1.2";
    QTest::newRow("TLS 1.3 external PSK, our server") << true << "-tls1_3"
                                                      << "TLSv1.3";
}

// A pre-shared key instead of certificates, for devices without them; the
// key shows nowhere.
void tst_Tls::preSharedKey()
{
    QFETCH(bool, ourServer);
    QFETCH(QString, version);
    QFETCH(QString, expectedVersion);
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // The same 16 bytes go to openssl as 32 hex digits and to our side in binary. The identity has
    // to match on both ends as well.
    const QStringList pskOptions{QStringLiteral("-psk"), QString::fromLatin1(key.toHex()),
                                 QStringLiteral("-psk_identity"), QStringLiteral("device-7"), version};
    // No certificate, key or CA is set, so the handshake can rest on nothing but the shared key.
    TlsSettings settings;
    settings.pskIdentity = QStringLiteral("device-7");
    // The first secret is the password of a key file, unused here; the second is the pre-shared
    // key.
    const auto tls = context(ourServer ? TlsRole::Server : TlsRole::Client, settings, TlsSecrets{QByteArray(), key});
    QVERIFY(tls);
    Events events;
    TServerSocket server;
    TClientSocket client;
    std::unique_ptr<OpenSslPeer> peer;
    if (ourServer) {
        QVERIFY(startServer(server, events, tls));
        peer =
            std::make_unique<OpenSslPeer>(clientArguments(server) + QStringList{QStringLiteral("-quiet")} + pskOptions);
        QVERIFY(peer->started);
    } else {
        quint16 port = 0;
        // -nocert stops s_server from looking for a certificate file, which it otherwise expects.
        peer = startServer(QStringList{QStringLiteral("-nocert"), QStringLiteral("-quiet")} + pskOptions, port);
        QVERIFY(peer);
        startClient(client, events, tls, QStringLiteral("127.0.0.1"), port);
    }
    QTRY_COMPARE(events.log, QStringList{kConnect});
    QCOMPARE(events.infos.size(), 1);
    const TlsConnectionInfo &info = events.infos.first();
    QCOMPARE(info.version, expectedVersion);
    QVERIFY(info.peerChain.isEmpty());
    // TLS 1.2 names the key exchange in its cipher suites, so PSK shows in the name. TLS 1.3
    // suites do not, so nothing can be read from them.
    if (expectedVersion == QLatin1String("TLSv1.2"))
        QVERIFY2(info.cipher.contains(QLatin1String("PSK")), qPrintable(info.cipher));
    const QString hex = QString::fromLatin1(key.toHex());
    // Compared without regard to case, since hex digits could be printed either way. The key log
    // below is put into lower case for the same reason.
    QVERIFY(!info.text().contains(hex, Qt::CaseInsensitive));
    QVERIFY(!events.keyLogs.first().toLower().contains(key.toHex()));
    peer->write("ping\n");
    // A line from the peer has to come through, so the connection is shown to carry data and not
    // only to finish its handshake.
    QTRY_COMPARE(events.received, QByteArray("ping\n"));
}

void tst_Tls::resumption_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("TLS 1.2") << "-tls1_2";
    QTest::newRow("TLS 1.3") << "-tls1_3";
}

// The client offers the last session its server gave it, and says whether
// the server took it up.
void tst_Tls::resumption()
{
    QFETCH(QString, version);
    quint16 port = 0;
    const auto server = startServer({QStringLiteral("-cert"), file(QStringLiteral("server.crt")),
                                     QStringLiteral("-key"), file(QStringLiteral("server.key")), version},
                                    port);
    QVERIFY(server);
    // The session is kept in the context and not in the socket. The test holds on to the context
    // so that it can ask about the session, and both connections share it.
    const auto tls = context(TlsRole::Client, clientSettings());
    QVERIFY(tls);
    TClientSocket client;
    Events events;
    startClient(client, events, tls, QStringLiteral("localhost"), port);
    QTRY_COMPARE(events.log, QStringList{kConnect});
    // TLS 1.3's tickets come after the handshake.
    QTRY_VERIFY(tls->hasSession());
    // Closing has to wait for the session above, or the second connection would have nothing to
    // offer.
    client.setActive(false);
    // Compared at once and not awaited: the disconnect has to be logged before setActive(false)
    // returns.
    QCOMPARE(events.log, (QStringList{kConnect, kDisconnect}));
    client.setActive(true);
    QTRY_COMPARE(events.log, (QStringList{kConnect, kDisconnect, kConnect}));
    QCOMPARE(events.infos.size(), 2);
    // The first connection had no earlier session, so resumed must be false there and true for the
    // second. A flag that is always set would fail.
    QVERIFY(!events.infos.at(0).resumed);
    QVERIFY(events.infos.at(1).resumed);
    QVERIFY(events.infos.at(1).text().contains(QStringLiteral("会话恢复：是")));
}

void tst_Tls::dataBothWays_data()
{
    QTest::addColumn<bool>("ourServer");
    QTest::newRow("our client, openssl's server") << false;
    QTest::newRow("our server, openssl's client") << true;
}

// A megabyte each way, byte for byte, against openssl's own ends.
void tst_Tls::dataBothWays()
{
    QFETCH(bool, ourServer);
    // Seeds 3 and 11 give blocks that differ at each position, so data sent back to its origin
    // could not pass for the other side's.
    const QByteArray ours = pattern(1024 * 1024, 3);
    const QByteArray theirs = pattern(1024 * 1024, 11);
    Events events;
    TServerSocket server;
    TClientSocket client;
    std::unique_ptr<OpenSslPeer> peer;
    if (ourServer) {
        const auto tls = context(TlsRole::Server, serverSettings());
        QVERIFY(tls);
        // An extra handler besides those of Events sends as soon as a connection is ready. It
        // refers to ours by reference, which lives until the test ends, and is connected before
        // the server starts so that the event cannot be missed.
        QObject::connect(&server, &TServerSocket::ClientConnect, [&ours](TCustomWinSocket *s) { s->SendBytes(ours); });
        QVERIFY(startServer(server, events, tls));
        // With -quiet the client prints nothing but the data received, and treats its input as
        // plain data even where a byte looks like one of its commands.
        peer = std::make_unique<OpenSslPeer>(clientArguments(server) << QStringLiteral("-quiet"));
        QVERIFY(peer->started);
    } else {
        quint16 port = 0;
        peer = startServer({QStringLiteral("-cert"), file(QStringLiteral("server.crt")), QStringLiteral("-key"),
                            file(QStringLiteral("server.key")), QStringLiteral("-quiet")},
                           port);
        QVERIFY(peer);
        QObject::connect(&client, &TClientSocket::Connect, [&ours](TCustomWinSocket *s) { s->SendBytes(ours); });
        const auto tls = context(TlsRole::Client, clientSettings());
        QVERIFY(tls);
        startClient(client, events, tls, QStringLiteral("localhost"), port);
    }
    peer->write(theirs);
    // Waits for at least the expected size and not for an exact match, so surplus bytes end the
    // wait and then fail the comparisons below instead of running into the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(peer->output.size() >= ours.size() && events.received.size() >= theirs.size(), 30000);
    QVERIFY(peer->output == ours);
    QVERIFY(events.received == theirs);
    // No error and no disconnect may have come up during the transfer.
    QCOMPARE(events.log, QStringList{kConnect});
}

// The labels are in alphabetical order because the test sorts what it finds before comparing. A
// TLS 1.2 connection has one line and a TLS 1.3 connection five.
void tst_Tls::keyLog_data()
{
    QTest::addColumn<bool>("ourServer");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("labels");
    const QStringList tls12{QStringLiteral("CLIENT_RANDOM")};
    const QStringList tls13{QStringLiteral("CLIENT_HANDSHAKE_TRAFFIC_SECRET"),
                            QStringLiteral("CLIENT_TRAFFIC_SECRET_0"), QStringLiteral("EXPORTER_SECRET"),
                            QStringLiteral("SERVER_HANDSHAKE_TRAFFIC_SECRET"),
                            QStringLiteral("SERVER_TRAFFIC_SECRET_0")};
    QTest::newRow("our client, TLS 1.2") << false << "-tls1_2" << tls12;
    QTest::newRow("our client, TLS 1.3") << false << "-tls1_3" << tls13;
    QTest::newRow("our server, TLS 1.2") << true << "-tls1_2" << tls12;
    QTest::newRow("our server, TLS 1.3") << true << "-tls1_3" << tls13;
}

// Each connection keeps its own secrets in SSLKEYLOGFILE's lines: the very
// lines openssl's other end writes to its key log file for the same
// connections.
void tst_Tls::keyLog()
{
    QFETCH(bool, ourServer);
    QFETCH(QString, version);
    QFETCH(QStringList, labels);
    // Named after the openssl end and the version, for example "client-tls1_3.keylog", so each row
    // has its own file and lines of different rows do not mix.
    const QString theirLog = file(QStringLiteral("%1%2.keylog").arg(ourServer ? "client" : "server", version));
    Events events;
    if (ourServer) {
        const auto tls = context(TlsRole::Server, serverSettings());
        QVERIFY(tls);
        TServerSocket server;
        QVERIFY(startServer(server, events, tls));
        // Two clients in turn, each adding its lines to the same file.
        for (int round = 1; round <= 2; ++round) {
            OpenSslPeer client(clientArguments(server)
                               << QStringLiteral("-keylogfile") << theirLog << QStringLiteral("-quiet") << version);
            QVERIFY(client.started);
            // Awaits this round's handshake before the client object goes out of scope at the end
            // of the loop body.
            QTRY_COMPARE(events.keyLogs.size(), round);
        }
    } else {
        quint16 port = 0;
        const auto server =
            startServer({QStringLiteral("-cert"), file(QStringLiteral("server.crt")), QStringLiteral("-key"),
                         file(QStringLiteral("server.key")), QStringLiteral("-keylogfile"), theirLog,
                         QStringLiteral("-no_ticket"), version},
                        port);
        QVERIFY(server);
        const auto tls = context(TlsRole::Client, clientSettings());
        QVERIFY(tls);
        TClientSocket client;
        startClient(client, events, tls, QStringLiteral("127.0.0.1"), port);
        QTRY_COMPARE(events.log, QStringList{kConnect});
        // Closing and opening again makes the second connection from the same socket and context.
        client.setActive(false);
        client.setActive(true);
        QTRY_COMPARE(events.log, (QStringList{kConnect, kDisconnect, kConnect}));
    }
    QCOMPARE(events.keyLogs.size(), 2);

    // A line is a label, the client random and a secret. The random is 32 bytes and so 64 hex
    // digits; the secret has 64 to 96 digits, which covers 32-byte secrets and the 48-byte ones of
    // TLS 1.2 and SHA-384 suites.
    static const QRegularExpression line(QStringLiteral("^([A-Z_0-9]+) ([0-9a-f]{64}) ([0-9a-f]{64,96})$"));
    // Sets, because only the content is compared with the other end's file and not the order of
    // the lines.
    std::set<QString> ourLines;
    std::set<QString> randoms;
    for (const QByteArray &keyLog : std::as_const(events.keyLogs)) {
        // Without the final newline, blocks written one after another would run together into one
        // line.
        QVERIFY(keyLog.endsWith('\n'));
        QStringList seen;
        QString random;
        for (const QString &text : QString::fromLatin1(keyLog).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = line.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            seen << match.captured(1);
            // Every line of a connection names its client random.
            QVERIFY(random.isEmpty() || random == match.captured(2));
            random = match.captured(2);
            ourLines.insert(text);
        }
        // The order in which the secrets appear is not part of the check, but a missing, extra or
        // repeated label is.
        seen.sort();
        QCOMPARE(seen, labels);
        randoms.insert(random);
    }
    // Two different randoms show that the two logs belong to two connections, and that neither
    // holds the other's lines.
    QCOMPARE(randoms.size(), size_t(2));
    QFile written(theirLog);
    std::set<QString> theirLines;
    // The other end may write its file later than our handshake ends, so each try opens and reads
    // it afresh. The set is emptied first, and the file is closed again so that the next try can
    // open it. A file that does not exist yet counts as a failed try.
    QTRY_VERIFY(written.open(QIODevice::ReadOnly) && (theirLines.clear(), [&] {
                    for (const QString &text :
                         QString::fromLatin1(written.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                        // openssl may put comment lines in the file, which have no counterpart on
                        // our side.
                        if (!text.startsWith(QLatin1Char('#')))
                            theirLines.insert(text);
                    }
                    written.close();
                    return theirLines == ourLines;
                }()));
}

void tst_Tls::selfSigned_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("name") << "localhost";
    QTest::newRow("IPv4 address") << "127.0.0.1";
    QTest::newRow("IPv6 address") << "::1";
}

// A key and a self-signed certificate for the names and addresses given:
// the key readable by its owner alone, the certificate trusted by a client
// that has it, by name or address.
void tst_Tls::selfSigned()
{
    QFETCH(QString, address);
    SelfSignedRequest request;
    // Each row gets its own folder, with spaces replaced: the row "IPv4 address" uses
    // "self-IPv4-address". No row can pass with files made by an earlier one.
    request.folder = file(QStringLiteral("self-")
                          + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    // A name outside ASCII shows that the subject survives being written to the certificate and
    // read back, as checked at the end.
    request.commonName = QStringLiteral("测试设备");
    request.hostNames = QStringList{QStringLiteral("localhost")};
    // A scoped address is named without its interface, as certificates name addresses.
    request.addresses = QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("::1"), QStringLiteral("fe80::1%lo")};
    const Expected<SelfSignedFiles, TlsSettingsError> made = MakeSelfSignedCertificate(request);
    // error() is asked only when there is no value, since a successful result holds none.
    QVERIFY2(made, made ? "" : qPrintable(made.error().text()));
    // The word struct is needed because stat is also the name of the function called next.
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(made->keyFile).constData(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner and nothing for anyone else.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
    QByteArray printed;
    QVERIFY(OpenSslPeer::run({QStringLiteral("x509"), QStringLiteral("-in"), made->certificateFile,
                              QStringLiteral("-noout"), QStringLiteral("-ext"), QStringLiteral("subjectAltName")},
                             &printed));
    // openssl prints IPv6 addresses in full, so ::1 becomes 0:0:0:0:0:0:0:1, and fe80::1%lo
    // appears without its interface. Names come first, then the addresses in the order requested.
    QVERIFY2(printed.contains(
                 "DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, IP Address:FE80:0:0:0:0:0:0:1"),
             printed.constData());

    TlsSettings serverSide;
    serverSide.certificateFile = made->certificateFile;
    serverSide.keyFile = made->keyFile;
    TlsSettings clientSide;
    // The certificate is its own issuer, so trusting this very file is enough and no separate CA
    // exists.
    clientSide.trustedCas = made->certificateFile;
    const auto serverTls = context(TlsRole::Server, serverSide);
    const auto clientTls = context(TlsRole::Client, clientSide);
    QVERIFY(serverTls && clientTls);
    TServerSocket server;
    Events serverEvents;
    QVERIFY(startServer(server, serverEvents, serverTls));
    TClientSocket client;
    Events clientEvents;
    startClient(client, clientEvents, clientTls, address, server.LocalPort());
    QTRY_COMPARE(clientEvents.log, QStringList{kConnect});
    // Leaf and root are the same certificate, so the chain has one entry and not two as with a CA.
    QCOMPARE(clientEvents.infos.first().peerChain.size(), 1);
    QCOMPARE(clientEvents.infos.first().peerChain.first().subject, QStringLiteral("CN=测试设备"));
    QCOMPARE(clientEvents.infos.first().peerChain.first().check, TlsCertificateInfo::Check::Passed);
}

// File names are relative to the test folder, and an empty one means that the setting is left out.
// subject names the file that the error has to blame.
void tst_Tls::settingsErrors_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("pkcs12");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("cas");
    QTest::addColumn<QString>("subject"); // empty: no error
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("passwordNeeded");

    QTest::newRow("PEM") << "client.crt"
                         << "client.key" << false << QByteArray() << "ca.crt"
                         << ""
                         << "" << false;
    QTest::newRow("missing certificate") << "missing.crt"
                                         << "client.key" << false << QByteArray() << "ca.crt"
                                         << "missing.crt"
                                         << "无法读取：No such file or directory" << false;
    // The file exists and can be read but holds no certificate, so the reason is OpenSSL's and not
    // the system's.
    QTest::newRow("not a certificate") << "client.key"
                                       << "client.key" << false << QByteArray() << "ca.crt"
                                       << "client.key"
                                       << "无法读取证书：no start line" << false;
    // Each file is fine by itself. The error has to name the key, not the certificate.
    QTest::newRow("key of another certificate") << "server.crt"
                                                << "client.key" << false << QByteArray() << "ca.crt"
                                                << "client.key"
                                                << "私钥与证书不匹配：key values mismatch" << false;
    QTest::newRow("encrypted key") << "client.crt"
                                   << "client-encrypted.key" << false << QByteArray("secret") << "ca.crt"
                                   << ""
                                   << "" << false;
    // passwordNeeded is true when no password was given and false when a wrong one was, so a
    // caller can tell whether to ask for one or to report a mistake.
    QTest::newRow("encrypted key, no password") << "client.crt"
                                                << "client-encrypted.key" << false << QByteArray() << "ca.crt"
                                                << "client-encrypted.key"
                                                << "私钥已加密，需要密码" << true;
    QTest::newRow("encrypted key, wrong password") << "client.crt"
                                                   << "client-encrypted.key" << false << QByteArray("guess") << "ca.crt"
                                                   << "client-encrypted.key"
                                                   << "私钥密码错误：pkcs12 cipherfinal error" << false;
    QTest::newRow("PKCS#12") << "client.p12"
                             << "" << true << QByteArray("bundle") << "ca.crt"
                             << ""
                             << "" << false;
    QTest::newRow("PKCS#12, no password") << "client.p12"
                                          << "" << true << QByteArray() << "ca.crt"
                                          << "client.p12"
                                          << "PKCS#12 文件需要密码" << true;
    QTest::newRow("PKCS#12, wrong password") << "client.p12"
                                             << "" << true << QByteArray("guess") << "ca.crt"
                                             << "client.p12"
                                             << "PKCS#12 密码错误" << false;
    QTest::newRow("missing CA file") << ""
                                     << "" << false << QByteArray() << "missing-ca.pem"
                                     << "missing-ca.pem"
                                     << "无法读取：No such file or directory" << false;
    // The answer has to come from the kind of file, without opening it for reading. The same holds
    // for the key and the CA file in the next two rows.
    QTest::newRow("certificate is a FIFO") << "pipe.pem"
                                           << "client.key" << false << QByteArray() << "ca.crt"
                                           << "pipe.pem"
                                           << "无法读取：不是普通文件" << false;
    QTest::newRow("key is a FIFO") << "client.crt"
                                   << "pipe.pem" << false << QByteArray() << "ca.crt"
                                   << "pipe.pem"
                                   << "无法读取：不是普通文件" << false;
    // No certificate is set, so the CA setting is the only one that can fail.
    QTest::newRow("CA file is a FIFO") << ""
                                       << "" << false << QByteArray() << "pipe.pem"
                                       << "pipe.pem"
                                       << "无法读取：不是普通文件" << false;
    QTest::newRow("CA folder") << ""
                               << "" << false << QByteArray() << "cas"
                               << ""
                               << "" << false;
    QTest::newRow("CA folder without certificates") << ""
                                                    << "" << false << QByteArray() << "empty"
                                                    << "empty"
                                                    << "文件夹中没有证书文件（.pem、.crt、.cer）" << false;
}

// A setting that cannot be used is a value naming the file and why; a
// password is never part of it.
void tst_Tls::settingsErrors()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(bool, pkcs12);
    QFETCH(QByteArray, password);
    QFETCH(QString, cas);
    QFETCH(QString, subject);
    QFETCH(QString, reason);
    QFETCH(bool, passwordNeeded);
    TlsSettings settings;
    settings.identityFormat = pkcs12 ? TlsSettings::IdentityFormat::Pkcs12 : TlsSettings::IdentityFormat::Pem;
    // An empty name has to stay empty: file() would turn it into the path of the test folder, and
    // the setting would no longer count as left out.
    settings.certificateFile = certificate.isEmpty() ? QString() : file(certificate);
    settings.keyFile = key.isEmpty() ? QString() : file(key);
    settings.trustedCas = file(cas);
    // Calls make() directly because the test needs the error value, which context() reduces to a
    // null pointer.
    const Expected<std::shared_ptr<TlsContext>, TlsSettingsError> made =
        TlsContext::make(TlsRole::Client, settings, TlsSecrets{password, QByteArray()});
    if (subject.isEmpty()) {
        QVERIFY2(made, made ? "" : qPrintable(made.error().text()));
        // A client may go without a certificate, as in the CA folder row, and hasCertificate() has
        // to say so.
        QCOMPARE((*made)->hasCertificate(), !certificate.isEmpty());
        return;
    }
    QVERIFY(!made);
    // The full path is expected, not the bare name given in the row.
    QCOMPARE(made.error().subject, file(subject));
    QCOMPARE(made.error().reason, reason);
    QCOMPARE(made.error().passwordNeeded, passwordNeeded);
    QCOMPARE(made.error().text(), file(subject) + QStringLiteral("：") + reason);
    // The empty string is contained in any text, so the check makes sense only for rows with a
    // password.
    if (!password.isEmpty())
        QVERIFY(!made.error().text().contains(QString::fromLatin1(password)));
}

// Each row spoils one choice and leaves the others empty, so the text can only be about that one.
// The texts start with the setting's name, since there is no file to blame.
void tst_Tls::badChoices_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("ciphers");
    QTest::addColumn<QString>("suites");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("pskIdentity");
    QTest::addColumn<QByteArray>("psk");
    QTest::addColumn<QString>("text");
    const int client = int(TlsRole::Client);
    QTest::newRow("cipher list") << client << "NO-SUCH-CIPHER"
                                 << ""
                                 << ""
                                 << "" << QByteArray() << "TLS 1.2 密码列表：无可用的密码：no cipher match";
    QTest::newRow("suites") << client << ""
                            << "TLS_NO_SUCH_SUITE"
                            << ""
                            << "" << QByteArray() << "TLS 1.3 密码套件：无效：no cipher match";
    QTest::newRow("groups") << client << ""
                            << ""
                            << "P-999"
                            << "" << QByteArray() << "密钥交换组：无效：passed invalid argument";
    // A key is useless to the peer without the identity it is looked up by, so half a setting is
    // an error.
    QTest::newRow("PSK without identity") << client << ""
                                          << ""
                                          << ""
                                          << "" << QByteArray("key") << "PSK：缺少 PSK 身份";
    // Nothing is wrong with any value here. A server must have a certificate with its key, or a
    // PSK, to prove itself, while the same empty settings are no error in themselves for a
    // client's identity.
    QTest::newRow("server without certificate") << int(TlsRole::Server) << ""
                                                << ""
                                                << ""
                                                << "" << QByteArray() << "证书：服务器需要证书与私钥，或 PSK";
}

// Choices the library cannot use are values naming the setting and why.
void tst_Tls::badChoices()
{
    QFETCH(int, role);
    QFETCH(QString, ciphers);
    QFETCH(QString, suites);
    QFETCH(QString, groups);
    QFETCH(QString, pskIdentity);
    QFETCH(QByteArray, psk);
    QFETCH(QString, text);
    // Neither certificate nor CA is set; the failures have to come from the choices alone.
    TlsSettings settings;
    settings.tls12Ciphers = ciphers;
    settings.tls13Suites = suites;
    settings.groups = groups;
    settings.pskIdentity = pskIdentity;
    const Expected<std::shared_ptr<TlsContext>, TlsSettingsError> made =
        TlsContext::make(TlsRole(role), settings, TlsSecrets{QByteArray(), psk});
    QVERIFY(!made);
    QCOMPARE(made.error().text(), text);
}

// Supplies main() with a core application, which gives the sockets and the waiting macros their
// event loop without needing a display. The moc output is included after it because the class is
// defined in this source file and the generated code needs its full definition.
QTEST_GUILESS_MAIN(tst_Tls)
#include "tst_tls.moc"
