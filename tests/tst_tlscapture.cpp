#include "Capture.h"
#include "CaptureSearch.h"
#include "CaptureTlsTap.h"
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "FileDialogAnswer.h"
#include "KeyLogSave.h"
#include "LogDocument.h"
#include "LogSave.h"
#include "LogView.h"
#include "OpenSslPeer.h"
#include "PcapngExportJob.h"
#include "ServerSocket.h"
#include "TlsContext.h"
#include "TlsFollow.h"
#include "TlsTransport.h"

#include <QAction>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed * 29 + (i >> 8)) & 0xFF);
    return bytes;
}

// One pcapng block as the file has it: its type and its body (what lies
// between its two length fields).
struct Block
{
    quint32 type = 0;
    QByteArray body;
};

// The blocks of a little-endian pcapng file, read with nothing of the
// export's own code; empty when a length does not add up.
// The little-endian word of bytes at at, read byte by byte.
quint32 wordAt(const QByteArray &bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

QList<Block> readBlocks(const QByteArray &file)
{
    const auto word = [&file](qsizetype at) { return wordAt(file, at); };
    QList<Block> blocks;
    qsizetype at = 0;
    while (at + 12 <= file.size()) {
        const quint32 type = word(at);
        const quint32 length = word(at + 4);
        if (length < 12 || length % 4 != 0 || at + length > file.size() || word(at + length - 4) != length)
            return {};
        blocks.append({type, file.mid(at + 8, length - 12)});
        at += length;
    }
    return at == file.size() ? blocks : QList<Block>();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The server's answer to a chunk: its bytes inverted, so that the two
// directions never look alike.
QByteArray answerTo(QByteArray bytes)
{
    for (char &byte : bytes)
        byte = char(~byte);
    return bytes;
}

} // namespace

// A TLS server of our own over a capture, as a page with TLS on records
// it: the decrypted bytes each way as the page's chunks, answered, and
// through the transport's tap each connection's records and key log.
class CapturingServer final
{
public:
    explicit CapturingServer(std::shared_ptr<TlsContext> tls)
    {
        const TlsHandshakeObserver observer = [this](const TlsTransport &transport) { keyLogs += transport.keyLog(); };
        server.setTransportFactory(TlsTransportFactory(std::move(tls), observer, CaptureTlsTaps(&capture)));
        QObject::connect(&server, &TServerSocket::ClientConnect, [this](TCustomWinSocket *socket) {
            const quint32 source = capture.sourceId(socket->Peer().toString(), socket->Local().toString());
            capture.noteConnection(source, Capture::ConnectionStep::Opened);
            sources.insert(socket, source);
        });
        QObject::connect(&server, &TServerSocket::ClientRead,
                         [this](TCustomWinSocket *socket, const QByteArray &bytes) {
                             const quint32 source = sources.value(socket);
                             capture.append(bytes, Capture::Kind::Received, source);
                             received[source] += bytes;
                             const QByteArray answer = answerTo(bytes);
                             socket->SendBytes(answer);
                             capture.append(answer, Capture::Kind::Sent, source);
                         });
        QObject::connect(&server, &TServerSocket::ClientDisconnect, [this](TCustomWinSocket *socket) {
            capture.noteConnection(sources.take(socket), Capture::ConnectionStep::ClosedByPeer);
            ++ended;
        });
    }

    Capture capture;
    TServerSocket server;
    QHash<TCustomWinSocket *, quint32> sources;
    QHash<quint32, QByteArray> received;
    // Each connection's key log, in the order the handshakes ended.
    QByteArray keyLogs;
    int ended = 0;
};

class tst_TlsCapture final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decryptedExport_data();
    void decryptedExport();
    void keyLogSaved();
    void wireNeverInTheLogs();
    void failedHandshakeEnds();
    void connectionMadeOnce();
    void noSecretKeyWritten_data();
    void noSecretKeyWritten();

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    std::shared_ptr<TlsContext> context(TlsRole role, const QString &version, const QByteArray &psk = {});
    // Connects to server once for each payload, sends it, takes its answer
    // back and closes, one connection after the other.
    bool exchange(CapturingServer &server, const std::shared_ptr<TlsContext> &client,
                  const QList<QByteArray> &payloads);
    // The capture exported to path: whether it was.
    static bool exportTo(const Capture &capture, const QString &path);

    QTemporaryDir m_dir;
    QString m_tshark;
};

void tst_TlsCapture::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // An ECDSA certificate of its own, made with the openssl tool.
    QVERIFY(OpenSslPeer::run(
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), file(QStringLiteral("server.key")), QStringLiteral("-out"),
         file(QStringLiteral("server.crt")), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
         QStringLiteral("/CN=localhost"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")}));
    m_tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

std::shared_ptr<TlsContext> tst_TlsCapture::context(TlsRole role, const QString &version, const QByteArray &psk)
{
    TlsSettings settings;
    if (psk.isEmpty() && role == TlsRole::Server) {
        settings.certificateFile = file(QStringLiteral("server.crt"));
        settings.keyFile = file(QStringLiteral("server.key"));
    } else if (psk.isEmpty()) {
        settings.trustedCas = file(QStringLiteral("server.crt"));
    } else {
        settings.pskIdentity = QStringLiteral("device-7");
    }
    const TlsVersion chosen = version == QLatin1String("1.2") ? TlsVersion::Tls12 : TlsVersion::Tls13;
    settings.lowestVersion = chosen;
    settings.highestVersion = chosen;
    Expected<std::shared_ptr<TlsContext>, TlsSettingsError> made =
        TlsContext::make(role, settings, TlsSecrets{QByteArray(), psk});
    if (!made) {
        qWarning("context: %s", qPrintable(made.error().text()));
        return nullptr;
    }
    return *made;
}

bool tst_TlsCapture::exchange(CapturingServer &server, const std::shared_ptr<TlsContext> &client,
                              const QList<QByteArray> &payloads)
{
    if (server.server.setActive(true))
        return false;
    for (const QByteArray &payload : payloads) {
        const int endedBefore = server.ended;
        TClientSocket socket;
        socket.setTransportFactory(TlsTransportFactory(client));
        QByteArray answered;
        bool connected = false;
        QObject::connect(&socket, &TClientSocket::Connect, [&](TCustomWinSocket *connection) {
            connected = true;
            connection->SendBytes(payload);
        });
        QObject::connect(&socket, &TClientSocket::Read,
                         [&](TCustomWinSocket *, const QByteArray &chunk) { answered += chunk; });
        socket.setAddress(QStringLiteral("127.0.0.1"));
        socket.setPort(server.server.LocalPort());
        socket.setActive(true);
        if (!QTest::qWaitFor([&] { return connected && answered.size() >= payload.size(); }, 30000)) {
            qWarning("no answer to %lld bytes: %lld came", qlonglong(payload.size()), qlonglong(answered.size()));
            return false;
        }
        if (answered != answerTo(payload))
            return false;
        socket.setActive(false);
        if (!QTest::qWaitFor([&] { return server.ended > endedBefore; }, 30000))
            return false;
    }
    // The last transport goes, and with it its tap, after its handlers.
    QTest::qWait(0);
    return true;
}

bool tst_TlsCapture::exportTo(const Capture &capture, const QString &path)
{
    std::atomic<bool> ended{false};
    PcapngExportJob job(PcapngExportRequest::of(capture, path), WriteFaults(), [&ended] { ended.store(true); });
    return QTest::qWaitFor([&] { return ended.load(); }, 60000) && job.outcome() == PcapngExportJob::Outcome::Exported;
}

void tst_TlsCapture::decryptedExport_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("psk");
    QTest::addColumn<QList<qsizetype>>("sizes");
    const QByteArray psk = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    QTest::newRow("1.3 one byte") << "1.3" << QByteArray() << QList<qsizetype>{1};
    QTest::newRow("1.3 nothing sent") << "1.3" << QByteArray() << QList<qsizetype>{0, 5};
    QTest::newRow("1.3 a record") << "1.3" << QByteArray() << QList<qsizetype>{16384};
    QTest::newRow("1.3 one past a record") << "1.3" << QByteArray() << QList<qsizetype>{16385};
    QTest::newRow("1.3 several connections") << "1.3" << QByteArray() << QList<qsizetype>{100, 16385, 70000, 3};
    QTest::newRow("1.3 large") << "1.3" << QByteArray() << QList<qsizetype>{1000000};
    QTest::newRow("1.2 one past a record") << "1.2" << QByteArray() << QList<qsizetype>{16385};
    QTest::newRow("1.2 several connections") << "1.2" << QByteArray() << QList<qsizetype>{10, 40000, 1};
    QTest::newRow("1.3 psk") << "1.3" << psk << QList<qsizetype>{16385, 20};
    QTest::newRow("1.2 psk") << "1.2" << psk << QList<qsizetype>{16385, 20};
}

// The export of a real TLS connection's capture holds its records as the
// TCP stream, after a Decryption Secrets Block of the key log that both
// ends made: read here independently, and decrypted by tshark with no
// setting into exactly the bytes each way.
void tst_TlsCapture::decryptedExport()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, psk);
    QFETCH(QList<qsizetype>, sizes);
    const auto serverTls = context(TlsRole::Server, version, psk);
    const auto clientTls = context(TlsRole::Client, version, psk);
    QVERIFY(serverTls && clientTls);
    CapturingServer server(serverTls);
    QList<QByteArray> payloads;
    for (qsizetype size : sizes)
        payloads << pattern(size, int(payloads.size()));
    QVERIFY(exchange(server, clientTls, payloads));
    QCOMPARE(server.capture.connectionEvents().size(), size_t(2 * payloads.size()));

    // The logs see the decrypted chunks alone: a hex line each.
    LogDocument document;
    document.setCapture(&server.capture, LogDocument::Presentation::Hex);
    while (document.update()) {
    }
    qint64 chunks = 0;
    for (qint64 i = 0; i < server.capture.recordCount(); ++i)
        chunks += server.capture.record(i).kind == Capture::Kind::Received ? 1 : 0;
    QCOMPARE(document.lineCount(), chunks);

    const QString path = file(QStringLiteral("tls-%1.pcapng").arg(QTest::currentDataTag()).replace(u' ', u'-'));
    QVERIFY(exportTo(server.capture, path));
    const QList<Block> blocks = readBlocks(readFile(path));
    QVERIFY(!blocks.isEmpty());
    QByteArray secrets;
    bool packetSeen = false;
    for (const Block &block : blocks) {
        if (block.type == 0x00000006)
            packetSeen = true;
        if (block.type != 0x0000000A)
            continue;
        // Before any packet: a reader decrypts what follows it.
        QVERIFY(!packetSeen);
        QVERIFY(block.body.size() >= 8);
        QCOMPARE(wordAt(block.body, 0), quint32(0x544C534B));
        const quint32 length = wordAt(block.body, 4);
        const qsizetype padded = (qsizetype(length) + 3) & ~qsizetype(3);
        QCOMPARE(block.body.size(), 8 + padded);
        QCOMPARE(block.body.mid(8 + length), QByteArray(padded - length, '\0'));
        secrets += block.body.mid(8, length);
    }
    QVERIFY(!server.keyLogs.isEmpty());
    QCOMPARE(secrets, server.keyLogs);
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    if (!psk.isEmpty()) {
        QVERIFY(!readFile(path).contains(psk));
        QVERIFY(!readFile(path).contains(psk.toHex()));
    }

    if (m_tshark.isEmpty())
        QSKIP("tshark is not installed");
    for (int stream = 0; stream < payloads.size(); ++stream) {
        const Followed followed = followTls(m_tshark, path, stream);
        QVERIFY2(followed.ran, followed.errors.constData());
        QVERIFY2(followed.errors.isEmpty(), followed.errors.constData());
        // tshark names first the end whose records it decrypted first: the
        // server's, whose handshake is encrypted before the client's.
        const bool serverFirst = followed.firstNode.endsWith(QStringLiteral(":%1").arg(server.server.LocalPort()));
        const QByteArray &fromClient = serverFirst ? followed.fromSecond : followed.fromFirst;
        const QByteArray &fromServer = serverFirst ? followed.fromFirst : followed.fromSecond;
        QCOMPARE(fromClient.size(), payloads[stream].size());
        QCOMPARE(fromClient, payloads[stream]);
        QCOMPARE(fromServer, answerTo(payloads[stream]));
    }
}

// "导出密钥日志…" is there once the capture holds secrets, and writes them
// alone, as they came; cleared, the capture holds none.
void tst_TlsCapture::keyLogSaved()
{
    const auto serverTls = context(TlsRole::Server, QStringLiteral("1.3"));
    const auto clientTls = context(TlsRole::Client, QStringLiteral("1.3"));
    QVERIFY(serverTls && clientTls);
    CapturingServer server(serverTls);
    LogView view;
    view.showCapture(&server.capture, LogDocument::Presentation::Text);
    QAction *action = view.findChild<QAction *>(QStringLiteral("ExportKeyLogAction"));
    QVERIFY(action);
    QVERIFY(view.actions().contains(action));
    QVERIFY(!action->isEnabled());
    server.capture.append("plain", Capture::Kind::Received, server.capture.sourceId(QStringLiteral("10.0.0.1:1")));
    QVERIFY(!action->isEnabled());

    QVERIFY(exchange(server, clientTls, {pattern(3000, 1), pattern(10, 2)}));
    QVERIFY(action->isEnabled());
    const QString path = file(QStringLiteral("keys.txt"));
    FileDialogAnswer answer(path);
    QSignalSpy finished(view.keyLogSave(), &KeyLogSave::finished);
    action->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(answer.dialogs, 1);
    const QByteArray saved = readFile(path);
    QCOMPARE(saved, server.keyLogs);
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    // Five secrets of each TLS 1.3 connection, a line each.
    QCOMPARE(saved.count('\n'), 10);
    for (const QByteArray &line : saved.trimmed().split('\n'))
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z_0-9]+ [0-9a-f]{64} [0-9a-f]+$"))
                     .match(QString::fromLatin1(line))
                     .hasMatch(),
                 line.constData());

    server.capture.clear();
    QVERIFY(!action->isEnabled());
}

// The records and secrets of an encrypted connection are never in its
// logs: not shown, selected, saved raw or as shown, nor found; the
// decrypted chunks around them are.
void tst_TlsCapture::wireNeverInTheLogs()
{
    Capture capture;
    const quint32 source = capture.sourceId(QStringLiteral("10.0.0.2:4000"), QStringLiteral("10.0.0.1:443"));
    QVERIFY(capture.append("hello", Capture::Kind::Received, source));
    QVERIFY(capture.append("WIRE-IN", Capture::Kind::WireReceived, source));
    QVERIFY(capture.append("CLIENT_RANDOM 00 11", Capture::Kind::KeyLog, source));
    QVERIFY(capture.append("WIRE-OUT", Capture::Kind::WireSent, source));
    QVERIFY(capture.append(" world", Capture::Kind::Received, source));
    QVERIFY(capture.sourceCarriesWire(source));
    QCOMPARE(capture.keyLogLineCount(), 1);

    LogView view;
    view.showCapture(&capture, LogDocument::Presentation::Text);
    QTRY_COMPARE(view.toPlainText(), QStringLiteral("hello\n world"));
    view.selectAll();
    QCOMPARE(view.selectedText(), QStringLiteral("hello\n world"));

    QSignalSpy saved(view.logSave(), &LogSave::finished);
    const QString raw = file(QStringLiteral("raw.bin"));
    view.saveTo(raw, LogSaveRequest::Content::Raw, LogSave::Extent::Whole);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
    QCOMPARE(readFile(raw), QByteArray("hello world"));
    const QString shown = file(QStringLiteral("shown.txt"));
    view.saveTo(shown, LogSaveRequest::Content::Shown, LogSave::Extent::Whole);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 20000);
    QVERIFY(!readFile(shown).contains("WIRE"));
    QVERIFY(!readFile(shown).contains("CLIENT_RANDOM"));

    // What the find bar searches: what the view shows.
    const CaptureSearch::Filter shows = [](const Capture::Record &record) {
        return LogDocument::shows(LogDocument::Presentation::Text, {}, false, record);
    };
    const std::atomic<bool> stop{false};
    for (const QByteArray &pattern : {QByteArray("WIRE"), QByteArray("CLIENT"), QByteArray("INCLIENT")})
        QVERIFY2(!CaptureSearch(capture.snapshot(), pattern, shows, stop).next(0).match.isValid(), pattern.constData());
    // A match runs from one decrypted chunk into the next, past the records between.
    const CaptureMatch found = CaptureSearch(capture.snapshot(), "lo wo", shows, stop).next(0).match;
    QVERIFY(found.isValid());
    QCOMPARE(found.pieces.size(), size_t(2));
}

// A connection whose handshake fails is never told to the page: its tap
// notes its making at its first record and its end when it goes, so that
// the export shows its records between a handshake and a FIN.
void tst_TlsCapture::failedHandshakeEnds()
{
    const auto serverTls = context(TlsRole::Server, QStringLiteral("1.3"));
    QVERIFY(serverTls);
    CapturingServer server(serverTls);
    QVERIFY(!server.server.setActive(true));
    // A client that trusts no one refuses the server's certificate.
    TlsSettings settings;
    Expected<std::shared_ptr<TlsContext>, TlsSettingsError> refusing = TlsContext::make(TlsRole::Client, settings, {});
    QVERIFY(refusing);
    TClientSocket socket;
    socket.setTransportFactory(TlsTransportFactory(*refusing));
    socket.setAddress(QStringLiteral("127.0.0.1"));
    socket.setPort(server.server.LocalPort());
    socket.setActive(true);
    const std::vector<Capture::ConnectionEvent> &events = server.capture.connectionEvents();
    QTRY_COMPARE(events.size(), size_t(2));
    QCOMPARE(events[0].step, Capture::ConnectionStep::Opened);
    QVERIFY(events[1].step != Capture::ConnectionStep::Opened);
    QCOMPARE(events[0].source, events[1].source);
    QVERIFY(!server.capture.isConnectionOpen(events[0].source));
    QCOMPARE(server.ended, 0);
    QVERIFY(server.capture.sourceCarriesWire(events[0].source));
}

// The making of a connection noted again while it is open (its transport
// saw it first) is the same connection; made again after its end, it is a
// new one.
void tst_TlsCapture::connectionMadeOnce()
{
    Capture capture;
    const quint32 source = capture.sourceId(QStringLiteral("10.0.0.2:4000"), QStringLiteral("10.0.0.1:443"));
    capture.noteConnection(source, Capture::ConnectionStep::Opened);
    capture.noteConnection(source, Capture::ConnectionStep::Opened);
    QCOMPARE(capture.connectionEvents().size(), size_t(1));
    QVERIFY(capture.isConnectionOpen(source));
    capture.noteConnection(source, Capture::ConnectionStep::ClosedByPeer);
    QVERIFY(!capture.isConnectionOpen(source));
    capture.noteConnection(source, Capture::ConnectionStep::Opened);
    QCOMPARE(capture.connectionEvents().size(), size_t(3));
}

void tst_TlsCapture::noSecretKeyWritten_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("psk");
    QTest::newRow("certificate 1.3") << "1.3" << QByteArray();
    QTest::newRow("certificate 1.2") << "1.2" << QByteArray();
    QTest::newRow("psk 1.3") << "1.3" << QByteArray::fromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
    QTest::newRow("psk 1.2") << "1.2" << QByteArray::fromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
}

// Neither the export nor the key log holds the server's private key or
// the pre-shared key, in bytes or as hex.
void tst_TlsCapture::noSecretKeyWritten()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, psk);
    const auto serverTls = context(TlsRole::Server, version, psk);
    const auto clientTls = context(TlsRole::Client, version, psk);
    QVERIFY(serverTls && clientTls);
    CapturingServer server(serverTls);
    QVERIFY(exchange(server, clientTls, {pattern(20000, 3)}));

    QByteArray key = psk;
    if (key.isEmpty()) {
        // The private scalar, from the key's DER form (SEC1 inside PKCS #8).
        QVERIFY(OpenSslPeer::run({QStringLiteral("pkey"), QStringLiteral("-in"), file(QStringLiteral("server.key")),
                                  QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"),
                                  file(QStringLiteral("server.der"))}));
        const QByteArray der = readFile(file(QStringLiteral("server.der")));
        const qsizetype at = der.indexOf(QByteArray::fromHex("020101"
                                                             "0420"));
        QVERIFY(at > 0);
        key = der.mid(at + 5, 32);
        QCOMPARE(key.size(), 32);
    }
    const QString pcapng = file(QStringLiteral("secret.pcapng"));
    QVERIFY(exportTo(server.capture, pcapng));
    LogView view;
    view.showCapture(&server.capture, LogDocument::Presentation::Text);
    QSignalSpy finished(view.keyLogSave(), &KeyLogSave::finished);
    const QString keys = file(QStringLiteral("secret-keys.txt"));
    view.keyLogSave()->saveTo(keys);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QVERIFY(!readFile(keys).isEmpty());
    for (const QString &written : {pcapng, keys}) {
        const QByteArray bytes = readFile(written);
        QVERIFY(!bytes.isEmpty());
        QVERIFY2(!bytes.contains(key), qPrintable(written));
        QVERIFY2(!bytes.contains(key.toHex()), qPrintable(written));
        QVERIFY2(!bytes.contains(key.toHex().toUpper()), qPrintable(written));
    }
}

QTEST_MAIN(tst_TlsCapture)
#include "tst_tlscapture.moc"
