#include "AnonymousMemory.h"
#include "Application.h"
#include "Capture.h"
#include "ClientSocket.h"
#include "CustomWinSocket.h"
#include "DigestingReader.h"
#include "FileSendTool.h"
#include "LoopbackClient.h"
#include "LoopbackListener.h"
#include "MostSeen.h"
#include "SendBudget.h"
#include "SendToolsPanel.h"
#include "ServerSocket.h"
#include "SocketLoop.h"
#include "SocketLoopSentinel.h"
#include "StallWatch.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Bytes that show a piece lost, doubled or moved.
QByteArray patternBytes(qsizetype size, quint32 seed = 12345)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed;
    for (char &byte : bytes) {
        x = x * 1664525u + 1013904223u;
        byte = char(x >> 24);
    }
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A device at the far end of a FIFO, on a thread of its own: once a reader
// has the FIFO open it writes chunks at its own pace, then closes.
class FifoWriter final
{
public:
    FifoWriter(const QString &path, int chunks, qsizetype chunkSize, std::chrono::milliseconds pause)
        : bytes(patternBytes(chunks * chunkSize))
    {
        m_thread = std::thread([this, path = QFile::encodeName(path), chunkSize, pause] {
            // A reader that closes early shows as EPIPE, not as a signal to the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            int fd = -1;
            // Without a reader the open fails (ENXIO): the reader comes soon.
            for (int tries = 0; fd < 0 && tries < 10000; ++tries) {
                fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                    std::this_thread::sleep_for(1ms);
            }
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            for (qsizetype done = 0; done < bytes.size(); done += chunkSize) {
                if (::write(fd, bytes.constData() + done, size_t(chunkSize)) != chunkSize)
                    break;
                std::this_thread::sleep_for(pause);
            }
            ::close(fd);
        });
    }
    ~FifoWriter() { m_thread.join(); }
    FifoWriter(const FifoWriter &) = delete;
    FifoWriter &operator=(const FifoWriter &) = delete;

    const QByteArray bytes;

private:
    std::thread m_thread;
};

/* Should a FIFO's open block the window, waiting for a writer, a writer
   that opens and closes at once lets it go on after a few seconds, so the
   test fails rather than hangs. */
class FifoUnblocker final
{
public:
    explicit FifoUnblocker(const QString &path)
    {
        m_thread = std::thread([this, path = QFile::encodeName(path)] {
            std::unique_lock lock(m_mutex);
            if (m_released.wait_for(lock, 3s, [this] { return m_done; }))
                return;
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~FifoUnblocker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_released.notify_one();
        m_thread.join();
    }
    FifoUnblocker(const FifoUnblocker &) = delete;
    FifoUnblocker &operator=(const FifoUnblocker &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_done = false;
    std::thread m_thread;
};

// Counts what wakes an object or any object under it: timer events and
// calls posted to it.
class WakeCounter final : public QObject
{
public:
    explicit WakeCounter(QObject &root) : m_root(&root) { qApp->installEventFilter(this); }
    ~WakeCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer || event->type() == QEvent::MetaCall)
            for (const QObject *object = watched; object; object = object->parent())
                if (object == m_root) {
                    ++wakes;
                    break;
                }
        return false;
    }
    int wakes = 0;

private:
    QObject *m_root;
};

// How many of the process's descriptors have the file at path open.
int descriptorsOf(const QString &path)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System))
        if (QFile::symLinkTarget(fds.filePath(fd)) == path)
            ++count;
    return count;
}

const QRegularExpression sentCount(QStringLiteral("已发送 (\\d+) 字节$"));

} // namespace

class tst_FileSend final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fifoStreamsAsItsWriterWrites();
    void fifoWithoutWriterIsCancelled();
    void endlessDeviceUntilCancelled_data();
    void endlessDeviceUntilCancelled();
    void shrinkingFileReportsWhatWasSent();
    void receiversShareOneBlock();
    void receiversKeepToTheSendBudget();
    void waitsForTheQueueWithoutPolling();
    void clientPageWaitsForItsQueue();
    void keepsUpWithTheLog();
    void saysWhereItGoes_data();
    void saysWhereItGoes();
    void clientPageSaysItsPeer();

private:
    SendToolsPanel *serverTools() const { return m_fixture.control<SendToolsPanel>("ServerTools"); }
    FileSendTool &tool() const { return serverTools()->file(); }
    TServerSocket &server() const { return *m_fixture.window()->findChild<TServerSocket *>("ServerSocket"); }
    // Listens on a port of the system's choice, logging nothing: the port.
    quint16 listen()
    {
        m_fixture.control<QCheckBox>("CbShowReceiveData")->setChecked(false);
        m_fixture.control<QLineEdit>("EdtServerPort")->setText(QStringLiteral("0"));
        m_fixture.control<QPushButton>("BtnListen")->click();
        return quint16(m_fixture.control<QLineEdit>("EdtServerPort")->text().toUInt());
    }
    // count clients that read only when taken, each accepted by the server.
    std::vector<std::unique_ptr<LoopbackClient>> connectIdle(int count)
    {
        const quint16 port = listen();
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int k = 0; k < count; ++k) {
            clients.push_back(std::make_unique<LoopbackClient>(port, LoopbackClient::Reading::WhenTaken));
            if (!clients.back()->connected)
                return {};
        }
        if (!QTest::qWaitFor([&] { return server().ActiveConnections() == count; }, 10000))
            return {};
        return clients;
    }
    // Every connection of the server has bytes waiting in its queue.
    bool everyQueueHolds() const
    {
        for (int i = 0; i < server().ActiveConnections(); ++i)
            if (server().Connections(i)->BytesQueued() == 0)
                return false;
        return true;
    }
    QPushButton *sendButton() const { return control<QPushButton>(*serverTools(), "BtnFileSend"); }
    void clickSend() const { sendButton()->click(); }
    // The clients read from now on: true once the file of size bytes is
    // reported sent and every one has received all of it.
    bool everyoneGetsTheFile(const std::vector<std::unique_ptr<LoopbackClient>> &clients, qint64 size) const
    {
        std::vector<std::unique_ptr<DigestingReader>> readers;
        for (const auto &client : clients)
            readers.push_back(std::make_unique<DigestingReader>(client->fd(), DigestingReader::Hashing::Off));
        return QTest::qWaitFor([this] { return !tool().sending(); }, 60000)
            && serverTools()->status() == QStringLiteral("文件已发送：%1 字节").arg(size)
            && QTest::qWaitFor(
                   [&readers, size] {
                       return std::all_of(readers.begin(), readers.end(),
                                          [size](const auto &r) { return r->count == size; });
                   },
                   30000);
    }
    // The count a status line ends with, or -1.
    qint64 reportedCount() const
    {
        const QRegularExpressionMatch match = sentCount.match(serverTools()->status());
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }

    WindowFixture m_fixture;
    QTemporaryDir m_folder;
};

void tst_FileSend::initTestCase()
{
    SetUpApplication();
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_folder.isValid());
}

void tst_FileSend::init()
{
    QVERIFY(m_fixture.openWindow());
}

void tst_FileSend::cleanup()
{
    m_fixture.closeWindow();
}

void tst_FileSend::fifoStreamsAsItsWriterWrites()
{
    const QString path = m_folder.filePath(QStringLiteral("slow.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    const auto clients = connectIdle(1);
    QVERIFY(!clients.empty());
    LoopbackClient &client = *clients.front();

    StallWatch watch;
    FifoWriter writer(path, 20, 3000, 10ms);
    QVERIFY(tool().start(path));
    QTRY_VERIFY_WITH_TIMEOUT((client.take(), !tool().sending()), 10000);
    QCOMPARE(serverTools()->status(), QStringLiteral("文件已发送：60000 字节"));
    QTRY_COMPARE((client.take(), client.received.size()), writer.bytes.size());
    QVERIFY(socketLoopPassed());
    client.take();
    QCOMPARE(client.received, writer.bytes);
    QVERIFY2(watch.longestMs() < kLongestStallMs, qPrintable(QStringLiteral("%1 ms").arg(watch.longestMs())));
}

void tst_FileSend::fifoWithoutWriterIsCancelled()
{
    const QString path = m_folder.filePath(QStringLiteral("silent.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    const auto clients = connectIdle(1);
    QVERIFY(!clients.empty());

    StallWatch watch;
    {
        const FifoUnblocker unblocker(path);
        QVERIFY(tool().start(path));
        QVERIFY(socketLoopPassed());
        QVERIFY(tool().sending());
        QCOMPARE(sendButton()->text(), QStringLiteral("取消"));
        QCOMPARE(descriptorsOf(path), 1);
        // Waiting for the writer, it is woken by nothing.
        const WakeCounter counter(tool());
        StallWatch waiting;
        QTRY_VERIFY(waiting.ticks() >= 20);
        QVERIFY2(counter.wakes <= 4, qPrintable(QStringLiteral("woken %1 times").arg(counter.wakes)));
    }
    clickSend();
    QVERIFY(!tool().sending());
    QCOMPARE(serverTools()->status(), QStringLiteral("文件发送已取消：已发送 0 字节"));
    QCOMPARE(sendButton()->text(), QStringLiteral("发送文件"));
    QCOMPARE(descriptorsOf(path), 0);
    QVERIFY(socketLoopPassed());
    QCOMPARE(clients.front()->take(), QByteArray());
    QVERIFY2(watch.longestMs() < kLongestStallMs, qPrintable(QStringLiteral("%1 ms").arg(watch.longestMs())));
}

void tst_FileSend::endlessDeviceUntilCancelled_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("zero") << QStringLiteral("/dev/zero");
    QTest::newRow("urandom") << QStringLiteral("/dev/urandom");
}

void tst_FileSend::endlessDeviceUntilCancelled()
{
    QFETCH(QString, path);
    constexpr qint64 bound = 8 * 1024 * 1024;
    const auto clients = connectIdle(1);
    QVERIFY(!clients.empty());
    DigestingReader reader(clients.front()->fd(), DigestingReader::Hashing::Off);

    StallWatch watch;
    QVERIFY(tool().start(path));
    QTRY_VERIFY_WITH_TIMEOUT(reader.count >= bound, 20000);
    QVERIFY(tool().sending());
    clickSend();
    QVERIFY(!tool().sending());
    QVERIFY2(serverTools()->status().startsWith(QStringLiteral("文件发送已取消：")),
             qPrintable(serverTools()->status()));
    const qint64 sent = reportedCount();
    QVERIFY(sent >= bound);
    // What was handed over goes out, and nothing after it.
    QTRY_COMPARE(reader.count, sent);
    QTRY_COMPARE(server().Connections(0)->BytesQueued(), qint64(0));
    QVERIFY(socketLoopPassed());
    reader.read();
    QCOMPARE(reader.count, sent);
    QVERIFY2(watch.longestMs() < kLongestStallMs, qPrintable(QStringLiteral("%1 ms").arg(watch.longestMs())));
}

void tst_FileSend::shrinkingFileReportsWhatWasSent()
{
    constexpr qint64 size = 32 * 1024 * 1024;
    constexpr qint64 shrunk = 1024 * 1024;
    const QString path = m_folder.filePath(QStringLiteral("shrinking.bin"));
    const QByteArray bytes = patternBytes(size);
    QVERIFY(writeFile(path, bytes));
    const auto clients = connectIdle(1);
    QVERIFY(!clients.empty());
    LoopbackClient &client = *clients.front();

    QVERIFY(tool().start(path));
    // More than its new size has gone out when it shrinks.
    QTRY_VERIFY((client.take(), client.received.size() > 2 * shrunk));
    QVERIFY(tool().sending());
    QVERIFY(QFile::resize(path, shrunk));
    QTRY_VERIFY_WITH_TIMEOUT((client.take(), !tool().sending()), 20000);
    QVERIFY2(serverTools()->status().startsWith(QStringLiteral("文件已发送：")), qPrintable(serverTools()->status()));
    const qint64 sent = serverTools()->status().section(QChar(u'：'), 1).section(QChar(u' '), 0, 0).toLongLong();
    QVERIFY2(sent > 2 * shrunk, qPrintable(serverTools()->status()));
    QVERIFY(sent < size);
    QTRY_COMPARE((client.take(), qint64(client.received.size())), sent);
    QVERIFY(socketLoopPassed());
    client.take();
    QCOMPARE(qint64(client.received.size()), sent);
    QVERIFY(client.received == bytes.first(sent));
}

void tst_FileSend::receiversShareOneBlock()
{
    constexpr int receivers = 200;
    constexpr qint64 size = 8 * 1024 * 1024;
    const QString path = m_folder.filePath(QStringLiteral("shared.bin"));
    QVERIFY(writeFile(path, patternBytes(size)));
    auto clients = connectIdle(receivers);
    QVERIFY(!clients.empty());
    QVERIFY(socketLoopPassed());

#ifdef __GLIBC__
    // Free pages the heap keeps from before would hide what the send takes.
    malloc_trim(0);
#endif
    const qint64 before = anonymousMemory();
    MostSeen highest(anonymousMemory, 5);
    QVERIFY(tool().start(path));
    // Every peer has been handed all the system takes, and holds the rest queued.
    QTRY_VERIFY_WITH_TIMEOUT(everyQueueHolds(), 20000);
    QVERIFY(socketLoopPassed());
    highest.sample();

    QVERIFY(everyoneGetsTheFile(clients, size));
    highest.stop();
    qInfo("RssAnon %lld kB before, %lld kB at most", before / 1024, highest.most() / 1024);
    clients.clear();
    QTRY_COMPARE(server().ActiveConnections(), 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine (256 MB by default),
    // so resident memory says nothing about what the program still holds.
    QSKIP("resident memory is AddressSanitizer's own under it; the bytes arrived exact");
#endif
    /* Shared, the blocks held are a few whatever the number of peers; what
       a peer may hold of its own is the small tail of a block the system
       left, which its queue copies: well under a copy of a block each. */
    constexpr qint64 bound = receivers * FileSendTool::Block / 2;
    const qint64 more = highest.most() - before;
    QVERIFY2(more < bound, qPrintable(QStringLiteral("%1 kB more").arg(more / 1024)));
    QTRY_VERIFY2(anonymousMemory() - before < bound / 2,
                 qPrintable(QStringLiteral("%1 kB kept").arg((anonymousMemory() - before) / 1024)));
}

void tst_FileSend::receiversKeepToTheSendBudget()
{
    constexpr int receivers = 50;
    constexpr qint64 size = 16 * 1024 * 1024;
    const QString path = m_folder.filePath(QStringLiteral("budget.bin"));
    QVERIFY(writeFile(path, patternBytes(size)));
    auto clients = connectIdle(receivers);
    QVERIFY(!clients.empty());
    // Room for a few peers' blocks, not for every peer's.
    const std::shared_ptr<SocketLoop> loop = SocketLoop::forThisThread();
    SendBudget &budget = loop->sendBudget();
    constexpr qint64 limit = 2 * FileSendTool::Block;
    budget.setLimit(limit);
    const auto restore = qScopeGuard([&budget] { budget.setLimit(SendBudget::DefaultLimit); });
    MostSeen mostQueued([&budget] { return budget.queued(); });

    QVERIFY(tool().start(path));
    QTRY_VERIFY(budget.spent());
    QVERIFY(socketLoopPassed());
    mostQueued.sample();
    QVERIFY(everyoneGetsTheFile(clients, size));
    // The send that spent the budget queued one block at most.
    QVERIFY2(mostQueued.most() <= limit + FileSendTool::Block,
             qPrintable(QStringLiteral("%1 queued").arg(mostQueued.most())));
}

void tst_FileSend::waitsForTheQueueWithoutPolling()
{
    constexpr qint64 size = 64 * 1024 * 1024;
    const QString path = m_folder.filePath(QStringLiteral("waiting.bin"));
    QVERIFY(writeFile(path, patternBytes(size)));
    const auto clients = connectIdle(1);
    QVERIFY(!clients.empty());

    QVERIFY(tool().start(path));
    QTRY_VERIFY(everyQueueHolds());
    QVERIFY(socketLoopPassed());
    // Past the last change of the progress shown, which follows within 100 ms.
    {
        StallWatch settle;
        QTRY_VERIFY(settle.ticks() >= 50);
    }
    const WakeCounter counter(tool());
    StallWatch watch;
    QTRY_VERIFY(watch.ticks() >= 60);
    // A poll would have woken it every few milliseconds; a drain the system
    // allowed meanwhile may wake it once or twice.
    QVERIFY2(counter.wakes <= 4,
             qPrintable(QStringLiteral("woken %1 times in %2 ticks").arg(counter.wakes).arg(watch.ticks())));

    DigestingReader reader(clients.front()->fd(), DigestingReader::Hashing::Off);
    QTRY_VERIFY_WITH_TIMEOUT(!tool().sending(), 30000);
    QCOMPARE(serverTools()->status(), QStringLiteral("文件已发送：%1 字节").arg(size));
    QTRY_COMPARE(reader.count, size);
}

void tst_FileSend::clientPageWaitsForItsQueue()
{
    constexpr qint64 size = 16 * 1024 * 1024;
    const QString path = m_folder.filePath(QStringLiteral("client.bin"));
    QVERIFY(writeFile(path, patternBytes(size)));
    LoopbackListener listener;
    QVERIFY(listener.listening);
    m_fixture.control<QLineEdit>("EdtRemoteAddress")->setText(QStringLiteral("127.0.0.1"));
    m_fixture.control<QLineEdit>("EdtRemotePort")->setText(QString::number(listener.port()));
    m_fixture.control<QPushButton>("BtnSend")->click();
    QTRY_VERIFY(m_fixture.control<QPushButton>("BtnClientSend")->isEnabled());
    LoopbackClient peer(listener.takePending());
    QVERIFY(peer.connected);

    FileSendTool &client = m_fixture.control<SendToolsPanel>("ClientTools")->file();
    QVERIFY(client.start(path));
    // The peer reads only after the queue has filled, so the rest waits for its drain.
    QTRY_VERIFY(m_fixture.window()->findChild<TClientSocket *>()->Socket()->BytesQueued() > 0);
    DigestingReader reader(peer.fd(), DigestingReader::Hashing::Off);
    QTRY_VERIFY_WITH_TIMEOUT(!client.sending(), 30000);
    QCOMPARE(m_fixture.control<SendToolsPanel>("ClientTools")->status(),
             QStringLiteral("文件已发送：%1 字节").arg(size));
    QTRY_COMPARE(reader.count, size);
}

void tst_FileSend::saysWhereItGoes_data()
{
    QTest::addColumn<int>("clients");
    QTest::addColumn<QString>("after");
    QTest::newRow("one") << 1 << QString();
    QTest::newRow("two") << 2 << QStringLiteral("（共 2 个连接）");
    QTest::newRow("more than are named") << 7 << QStringLiteral(" 等（共 7 个连接）");
}

void tst_FileSend::saysWhereItGoes()
{
    QFETCH(int, clients);
    QFETCH(QString, after);
    const QString path = m_folder.filePath(QStringLiteral("small.bin"));
    QVERIFY(writeFile(path, patternBytes(1000)));
    const auto connected = connectIdle(clients);
    QVERIFY(!connected.empty());
    auto *note = control<QLabel>(tool(), "FileSendNote");
    QCOMPARE(note->text(), QStringLiteral("文件原样发送，不追加。发往“连接”页所选的连接，未选则发往全部。"));
    auto *destinations = control<QLabel>(tool(), "FileDestinations");
    QCOMPARE(destinations->text(), QString());
    QVERIFY(tool().start(path));
    QStringList names;
    for (int k = 0; k < std::min(clients, 5); ++k)
        names << QStringLiteral("127.0.0.1:%1").arg(connected[size_t(k)]->localPort());
    const QString expected = QStringLiteral("发往：") + names.join(QStringLiteral("、")) + after;
    QCOMPARE(destinations->text(), expected);
    QTRY_VERIFY(!tool().sending());
    // Still there once it has gone: where the last file went.
    QCOMPARE(destinations->text(), expected);
}

void tst_FileSend::clientPageSaysItsPeer()
{
    const QString path = m_folder.filePath(QStringLiteral("small.bin"));
    QVERIFY(writeFile(path, patternBytes(1000)));
    LoopbackListener listener(LoopbackListener::Accepting::AsTheLoopTurns);
    QVERIFY(listener.listening);
    m_fixture.connectClientPage(listener.port());
    QTRY_VERIFY(m_fixture.control<QPushButton>("BtnClientSend")->isEnabled());
    FileSendTool &client = m_fixture.control<SendToolsPanel>("ClientTools")->file();
    // Its one peer: nothing of the server's list.
    QCOMPARE(control<QLabel>(client, "FileSendNote")->text(), QStringLiteral("文件原样发送，不追加。"));
    QVERIFY(client.start(path));
    QCOMPARE(control<QLabel>(client, "FileDestinations")->text(),
             QStringLiteral("发往：127.0.0.1:%1").arg(listener.port()));
    QTRY_VERIFY(!client.sending());
}

void tst_FileSend::keepsUpWithTheLog()
{
    constexpr qint64 bound = 32 * 1024 * 1024;
    constexpr qint64 highMark = 1024 * 1024;
    const auto clients = connectIdle(1);
    QVERIFY(!clients.empty());
    // Logged, to a disk far slower than the link.
    m_fixture.control<QCheckBox>("CbShowReceiveData")->setChecked(true);
    Capture &log = *m_fixture.window()->findChild<Capture *>(QStringLiteral("ServerCapture"));
    log.setWaterMarks(highMark, highMark / 4);
    log.setWriteDelay(50ms);
    const auto unwritten = [&log] { return log.record(log.recordCount()).offset - log.writtenBytes(); };
    MostSeen mostUnwritten(unwritten);
    DigestingReader reader(clients.front()->fd(), DigestingReader::Hashing::Off);

    QVERIFY(tool().start(QStringLiteral("/dev/zero")));
    QTRY_VERIFY_WITH_TIMEOUT(reader.count >= bound, 30000);
    clickSend();
    const qint64 sent = reportedCount();
    QTRY_COMPARE(reader.count, sent);
    // Everything sent is logged, and what waited for the disk stayed near its mark.
    QTRY_COMPARE_WITH_TIMEOUT(unwritten(), qint64(0), 30000);
    QCOMPARE(log.record(log.recordCount()).offset, sent);
    QVERIFY2(mostUnwritten.most() <= highMark + 2 * FileSendTool::Block,
             qPrintable(QStringLiteral("%1 bytes waited for the disk").arg(mostUnwritten.most())));
}

QTEST_MAIN(tst_FileSend)
#include "tst_filesend.moc"
