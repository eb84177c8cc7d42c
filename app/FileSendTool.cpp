/*
 * Streams one file to many peers through a shared sliding window of blocks. start() lists every
 * peer as ready, and handOver() runs feed() for those listed, which reads a block if needed, sends
 * it and moves the peer on with advance(). A peer whose queue holds bytes is off the list until
 * queueDrained brings it back through markReady(). letGo() drops blocks no receiver needs any
 * more, and finishIfDone() ends the send. The open file is itself the sign that a send is going
 * on, so finish() has to close it.
 */
#include "FileSendTool.h"

#include "ApplicationTitle.h"
#include "ChineseFileColumns.h"
#include "MessageBox.h"
#include "SendToolsPanel.h"
#include "SocketLoop.h"
#include "StreamedFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>

#include <algorithm>

namespace {
const QString sendCaption = QStringLiteral("发送文件");
const QString cancelCaption = QStringLiteral("取消");

// One hand-over holds the window up for at most this long; the rest
// follows on the loop's next turn.
constexpr int kHandOverMs = 8;
} // namespace

FileSendTool::FileSendTool(SendToolsPanel &panel)
    : QWidget(&panel), m_panel(&panel), m_progressTimer(new QTimer(this)), m_file(new StreamedFile(this)),
      m_loop(SocketLoop::forThisThread())
{
    setupUi(this);
    m_progressTimer->setSingleShot(true);
    m_progressTimer->setInterval(ProgressMs);
    connect(m_progressTimer, &QTimer::timeout, this, &FileSendTool::showProgress);
    connect(m_file, &StreamedFile::readable, this, &FileSendTool::wake);
    connect(BtnFileBrowse, &QPushButton::clicked, this, &FileSendTool::BtnFileBrowseClick);
    connect(BtnFileSend, &QPushButton::clicked, this, &FileSendTool::BtnFileSendClick);
    FileSendNote->setText(QStringLiteral("文件原样发送，不追加。") + panel.target().filePeersNote());
    // Shown from the first send on: until then the tab looks as it always has.
    FileDestinations->hide();

    // Tested first, since a stop while no file is being sent would otherwise replace the page's
    // status through finish().
    connect(&panel.target(), &SendTarget::stopped, this, [this](const QString &reason) {
        if (sending())
            cancel(reason);
    });
    connect(&panel.target(), &SendTarget::queueDrained, this, &FileSendTool::markReady);
    connect(&panel.target(), &SendTarget::logCaughtUp, this, &FileSendTool::wake);
}

FileSendTool::~FileSendTool()
{
    // The budget would otherwise keep a waiter that no longer exists. m_loop needs no test:
    // budgetSpent() sets the flag only once it has found a loop.
    if (m_budgetHeld)
        m_loop->sendBudget().release(this);
}

bool FileSendTool::sending() const
{
    return m_file->isOpen();
}

void FileSendTool::BtnFileBrowseClick()
{
    const QString path = ChineseOpenFileName(this, QStringLiteral("选择要发送的文件"), FilePath->text());
    if (!path.isEmpty())
        FilePath->setText(QDir::toNativeSeparators(path));
}

void FileSendTool::BtnFileSendClick()
{
    if (sending())
        cancel(QStringLiteral("文件发送已取消：已发送 %1 字节").arg(sentText()));
    else
        start(FilePath->text());
}

bool FileSendTool::start(const QString &path)
{
    if (sending())
        return false;
    FilePath->setText(path);
    if (path.isEmpty() || !m_file->open(path)) {
        ShowMessageBox(QStringLiteral("无法读取文件：%1").arg(QDir::toNativeSeparators(path)),
                       ApplicationTitle.toString(), QMessageBox::Warning);
        return false;
    }
    const QList<SendTarget::Peer> peers = m_panel->target().filePeers();
    if (peers.isEmpty() || !m_panel->target().canSend()) {
        // Closed again, or sending() would stay true and refuse every later start.
        m_file->close();
        m_panel->showStatus(QStringLiteral("未发送：没有可发送的连接"));
        return false;
    }
    m_receivers.clear();
    m_ready.clear();
    for (const SendTarget::Peer peer : peers) {
        m_receivers[peer].ready = true;
        m_ready.push_back(peer);
    }
    m_window.clear();
    m_windowStart = m_bytesRead = m_handed = 0;
    // Each receiver is counted in exactly one place: in waiting of the block it gets next, or here
    // when that block is not read yet. With nothing read, all of them belong here.
    m_caughtUp = int(m_receivers.size());
    m_gone = 0;
    // Marks that nobody has left yet, so that remove() takes the first leaver's bytes as the
    // least.
    m_goneLeast = -1;
    m_goneMost = 0;
    m_size = m_file->knownSize();
    showProgress();
    BtnFileSend->setText(cancelCaption);
    m_panel->showStatus(QStringLiteral("正在发送文件：%1").arg(QDir::toNativeSeparators(path)));
    showDestinations(peers);
    // Comes after the button and status are set: a short file may be finished inside this call,
    // and the text finish() shows must be the last. start() returns true in that case too.
    handOver();
    return true;
}

void FileSendTool::showDestinations(const QList<SendTarget::Peer> &peers)
{
    // A thousand connections are not listed one by one.
    constexpr int named = 5;
    QStringList names;
    for (const SendTarget::Peer peer : peers.first(std::min<qsizetype>(peers.size(), named)))
        names.append(m_panel->target().peerText(peer));
    QString text = QStringLiteral("发往：") + names.join(QStringLiteral("、"));
    // With 7 peers, five are named, then 等 and the total of 7 follow; with 3, all are named with
    // their total; a single one is just named.
    if (peers.size() > named)
        text += QStringLiteral(" 等");
    if (peers.size() > 1)
        text += QStringLiteral("（共 %1 个连接）").arg(peers.size());
    FileDestinations->setText(text);
    FileDestinations->show();
}

void FileSendTool::cancel(const QString &reason)
{
    finish(reason);
}

void FileSendTool::finish(const QString &reason)
{
    m_progressTimer->stop();
    // Comes before the receivers are cleared, as both the bar and sentText() are worked out from
    // them.
    showProgress();
    m_file->close();
    m_receivers.clear();
    m_ready.clear();
    m_window.clear();
    if (m_budgetHeld)
        m_loop->sendBudget().release(this);
    m_budgetHeld = false;
    BtnFileSend->setText(sendCaption);
    m_panel->showStatus(reason);
}

// Gathers any number of notices into one posted hand-over. handOver() clears the flag as it
// begins, so a notice that comes while it runs posts another turn and is not lost.
void FileSendTool::wake()
{
    if (m_wakePosted)
        return;
    m_wakePosted = true;
    QMetaObject::invokeMethod(this, &FileSendTool::handOver, Qt::QueuedConnection);
}

void FileSendTool::markReady(SendTarget::Peer peer)
{
    if (keepReady(peer))
        wake();
}

bool FileSendTool::keepReady(SendTarget::Peer peer)
{
    const auto found = m_receivers.find(peer);
    // The flag stays true for a peer in handOver()'s own list that has not been reached yet, so a
    // drained notice in between cannot list it twice.
    if (found == m_receivers.end() || found->second.ready)
        return false;
    found->second.ready = true;
    m_ready.push_back(peer);
    return true;
}

void FileSendTool::handOver()
{
    m_wakePosted = false;
    if (!sending())
        return;
    const SendTarget &target = m_panel->target();
    const QDeadlineTimer deadline(kHandOverMs);
    std::vector<SendTarget::Peer> ready;
    // Taken whole, so that peers listed again during the loop go to m_ready for a later turn and
    // do not change the list being walked.
    ready.swap(m_ready);
    m_windowMoved = false;
    size_t next = 0;
    while (next < ready.size() && !held() && !deadline.hasExpired()) {
        const SendTarget::Peer peer = ready[next++];
        const auto found = m_receivers.find(peer);
        if (found == m_receivers.end())
            continue;
        // Cleared before feed(), so that a drained notice raised inside the call can list the peer
        // again.
        found->second.ready = false;
        if (target.queuedBytes(peer) < 0) {
            remove(peer);
            continue;
        }
        switch (feed(peer, found->second)) {
        case Fed::Waiting:
            break;
        case Fed::Ready:
            // Woken by what it waits for, below.
            keepReady(peer);
            break;
        case Fed::Gone:
            remove(peer);
            break;
        case Fed::Stopped:
            return;
        }
    }
    // Those not reached on this turn keep their place.
    for (; next < ready.size(); ++next)
        if (m_receivers.count(ready[next]) != 0)
            m_ready.push_back(ready[next]);
    finishIfDone();
    // held() comes last because it may register with the budget, which only makes sense while a
    // peer is ready. Once held, budgetFreed() or the log's catching up brings the next turn.
    if (!sending() || m_ready.empty() || held())
        return;
    /* Who is left ready waited for a block not read yet. Once blocks have
       been read or let go on this turn, some may have one now; else one
       comes now if it can, with the file's readable(), or as the slowest
       takes its next. */
    if (deadline.hasExpired() || m_windowMoved || (canRead() && !m_file->waiting()))
        wake();
}

FileSendTool::Fed FileSendTool::feed(SendTarget::Peer peer, Receiver &receiver)
{
    SendTarget &target = m_panel->target();
    for (;;) {
        // At the window's end a new block is needed. When none can be had, the peer's queue is
        // empty and no drained notice will come, so it has to stay listed as ready.
        if (receiver.next == blocksRead() && !readBlock())
            return Fed::Ready;
        // Shared with the queue, and with every other receiver's.
        const QByteArray block = m_window[size_t(receiver.next - m_windowStart)].bytes;
        if (!target.sendTo(peer, block))
            return Fed::Gone;
        // A failing send's handlers may have stopped everything inside the call.
        if (!sending())
            return Fed::Stopped;
        // The receiver may be touched only after the test above: finish() clears m_receivers,
        // which would leave this reference dangling.
        receiver.sent += block.size();
        m_handed += block.size();
        advance(receiver);
        // Started only when idle: restarting it at each block would keep putting the timeout off,
        // and the bar would stand still during a fast send.
        if (!m_progressTimer->isActive())
            m_progressTimer->start();
        const qint64 queued = target.queuedBytes(peer);
        if (queued < 0)
            return Fed::Gone;
        if (queued > 0)
            return Fed::Waiting;
        if (held())
            return Fed::Ready;
    }
}

bool FileSendTool::canRead() const
{
    // 8 blocks of 256 KiB keep the window at 2 MiB or less. When it is full, only the slowest
    // receiver's moving on or leaving makes room.
    return qint64(m_window.size()) < BlocksAhead && !m_file->atEnd() && !m_file->failed();
}

bool FileSendTool::readBlock()
{
    if (!canRead())
        return false;
    QByteArray bytes = m_file->read(Block);
    // An empty read does not end the send here: finishIfDone() asks the file whether it is at its
    // end or has failed.
    if (bytes.isEmpty())
        return false;
    // Counted before bytes is moved into the window, after which its size can't be relied on.
    m_bytesRead += bytes.size();
    // Those caught up are to be handed it next.
    m_window.push_back({std::move(bytes), m_caughtUp});
    // They have passed to the new block's waiting: with three caught up, it starts at 3 and this
    // count at 0.
    m_caughtUp = 0;
    m_windowMoved = true;
    return true;
}

// Moves the receiver's count along with it. With blocks 5, 6 and 7 in the window, one that was
// just handed 7 leaves slot 2, gets next = 8, which equals blocksRead(), and so joins m_caughtUp.
void FileSendTool::advance(Receiver &receiver)
{
    --m_window[size_t(receiver.next - m_windowStart)].waiting;
    ++receiver.next;
    if (receiver.next < blocksRead())
        ++m_window[size_t(receiver.next - m_windowStart)].waiting;
    else
        ++m_caughtUp;
    letGo();
}

void FileSendTool::letGo()
{
    // Only the front may go. A later block with nobody waiting is still needed by receivers
    // further back. Raising m_windowStart with each one dropped keeps blocksRead() unchanged.
    while (!m_window.empty() && m_window.front().waiting == 0) {
        m_window.pop_front();
        ++m_windowStart;
        m_windowMoved = true;
    }
}

void FileSendTool::remove(SendTarget::Peer peer)
{
    const auto found = m_receivers.find(peer);
    // Also the case when a failing send has ended everything inside sendTo(), as finish() has then
    // emptied the map.
    if (found == m_receivers.end())
        return;
    const Receiver &receiver = found->second;
    if (receiver.next < blocksRead())
        --m_window[size_t(receiver.next - m_windowStart)].waiting;
    else
        --m_caughtUp;
    // Its bytes are taken out because showProgress() counts a peer that left as a whole file, so
    // that the bar can still reach its end.
    m_handed -= receiver.sent;
    ++m_gone;
    m_goneLeast = m_goneLeast < 0 ? receiver.sent : std::min(m_goneLeast, receiver.sent);
    m_goneMost = std::max(m_goneMost, receiver.sent);
    m_receivers.erase(found);
    // The one leaving may have been the slowest, holding the front blocks back alone.
    letGo();
}

bool FileSendTool::budgetSpent()
{
    if (!m_loop || !m_loop->sendBudget().spent())
        return false;
    // Registers once; the flag stands until budgetFreed() or finish() clears it.
    if (!m_budgetHeld)
        m_loop->sendBudget().hold(this);
    m_budgetHeld = true;
    return true;
}

bool FileSendTool::held()
{
    return budgetSpent() || m_panel->target().logBehind();
}

void FileSendTool::budgetFreed()
{
    // Told from inside a queue's change: the hand-over follows on the loop.
    m_budgetHeld = false;
    wake();
}

void FileSendTool::finishIfDone()
{
    if (!sending())
        return;
    if (m_receivers.empty()) {
        finish(QStringLiteral("文件未发完：接收的连接已断开，已发送 %1 字节").arg(sentText()));
        return;
    }
    // Everyone has been handed every block read, and nothing more comes.
    if (m_caughtUp != int(m_receivers.size()) || !(m_file->atEnd() || m_file->failed()))
        return;
    // A read failure is reported only here, after the blocks read before it have gone to every
    // receiver still there.
    if (m_file->failed())
        finish(QStringLiteral("文件发送失败：无法读取文件（%1），已发送 %2 字节").arg(m_file->errorText(), sentText()));
    else
        finish(QStringLiteral("文件已发送：%1 字节").arg(m_bytesRead));
}

QString FileSendTool::sentText() const
{
    qint64 least = m_goneLeast;
    qint64 most = m_goneMost;
    if (!m_receivers.empty()) {
        // Those who left count only when nobody remains. Two receivers handed 262144 and 524288
        // bytes give "262144–524288".
        least = most = m_receivers.begin()->second.sent;
        for (const auto &[peer, receiver] : m_receivers) {
            least = std::min(least, receiver.sent);
            most = std::max(most, receiver.sent);
        }
    }
    least = std::max<qint64>(least, 0);
    return least == most ? QString::number(least) : QStringLiteral("%1–%2").arg(least).arg(most);
}

void FileSendTool::showProgress()
{
    // A size of 0 takes the other way as well, since total would be 0 and the division below would
    // fail.
    if (m_size > 0) {
        FileProgress->setRange(0, 1000);
        FileProgress->resetFormat();
        // With a size of 1000, two peers there with 1000 bytes handed together and one gone, done
        // is 2000 of 3000, and the bar stands at 666.
        const qint64 done = m_handed + qint64(m_gone) * m_size;
        // Every peer of the start, still there or gone.
        const qint64 total = std::max<qint64>(qint64(m_receivers.size()) + m_gone, 1) * m_size;
        // Capped, as a file that grows while it is sent can pass the size known at the start.
        FileProgress->setValue(int(std::min<qint64>(1000, 1000 * done / total)));
        return;
    }
    // No size to measure against: the bytes sent so far, as a count.
    FileProgress->setRange(0, 1);
    FileProgress->setValue(0);
    FileProgress->setFormat(QStringLiteral("已发送：%1 字节").arg(sentText()));
}
