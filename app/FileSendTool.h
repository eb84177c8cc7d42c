#pragma once

#include "SendBudget.h"
#include "SendTarget.h"
#include "ui_FileSendTool.h"

#include <QWidget>

#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

class QTimer;
class SendToolsPanel;
class SocketLoop;
class StreamedFile;

/* Sends a file of any kind (a regular file, a FIFO, a device) to the
   page's file peers, a block at a time, until its end or 取消. The file is
   read once, as a stream: each block read goes to every peer, shared, so
   that what a send holds does not grow with the number of peers. A peer
   is handed its next block when its queue has drained (the page says so),
   and no peer is handed more while the thread's send budget is spent or
   the page's log is behind with what was sent. A peer may run at most
   BlocksAhead blocks ahead of the slowest, which bounds what is held at
   that many blocks however many peers there are. Nothing polls: the tool
   wakes when a queue drains, the file becomes readable, the budget frees
   or the log catches up. What is reported is what was handed over. */
class FileSendTool final : public QWidget, private Ui::FileSendTool, private SendBudget::Waiter
{
    Q_OBJECT
    Q_DISABLE_COPY(FileSendTool)

public:
    static constexpr qint64 Block = 256 * 1024;
    static constexpr int BlocksAhead = 8;
    // The progress shown is brought up to date at most this often.
    static constexpr int ProgressMs = 100;

    explicit FileSendTool(SendToolsPanel &panel);
    ~FileSendTool() override;

    bool sending() const;
    // Starts sending the file at path (one box naming it when it cannot be read).
    bool start(const QString &path);
    void cancel(const QString &reason);

    void BtnFileBrowseClick();
    void BtnFileSendClick();

private:
    struct Receiver
    {
        qint64 next = 0; // the block it is handed next
        qint64 sent = 0; // bytes handed to it
        bool ready = false; // in m_ready: its queue is empty
    };
    // A block read, and how many receivers are to be handed it next.
    struct Slot
    {
        QByteArray bytes;
        int waiting = 0;
    };
    enum class Fed {
        Waiting, // its queue holds bytes: its drained notice follows
        Ready, // it can take more once a block can be read, the budget frees or the log catches up
        Gone,
        Stopped // the send ended inside the call
    };

    void wake();
    void handOver();
    Fed feed(SendTarget::Peer peer, Receiver &receiver);
    bool readBlock();
    // The blocks read so far: the window holds the last of them.
    qint64 blocksRead() const { return m_windowStart + qint64(m_window.size()); }
    void advance(Receiver &receiver);
    // The slowest has moved on: the blocks nobody is to be handed any more go.
    void letGo();
    void remove(SendTarget::Peer peer);
    // A peer's queue has drained: it is handed more on the loop's next turn.
    void markReady(SendTarget::Peer peer);
    // Puts it among the ready ones, without a wake; false if it was there.
    bool keepReady(SendTarget::Peer peer);
    // Whether the budget is spent or the page's log behind: the hand-over
    // waits for budgetFreed() or the log's catching up.
    bool held();
    bool budgetSpent();
    void budgetFreed() override;
    bool canRead() const;
    void finishIfDone();
    void finish(const QString &reason);
    void showProgress();
    // Names the peers the file goes to: the first few, and how many in all.
    void showDestinations(const QList<SendTarget::Peer> &peers);
    // Bytes handed to each receiver still there: "N", or "N–M" when they differ.
    QString sentText() const;

    SendToolsPanel *m_panel;
    QTimer *m_progressTimer;
    StreamedFile *m_file;
    std::shared_ptr<SocketLoop> m_loop; // whose send budget the receivers keep to
    bool m_budgetHeld = false;
    bool m_wakePosted = false;

    std::unordered_map<SendTarget::Peer, Receiver> m_receivers;
    std::vector<SendTarget::Peer> m_ready;
    std::deque<Slot> m_window; // blocks some receiver has still to be handed
    qint64 m_windowStart = 0; // the block m_window holds first
    int m_caughtUp = 0; // receivers whose next block is not read yet
    bool m_windowMoved = false; // on this hand-over: blocks read or let go
    qint64 m_bytesRead = 0;
    qint64 m_size = -1; // as known at the start, or -1
    int m_gone = 0; // peers that left before the end
    qint64 m_handed = 0; // bytes handed to the receivers still there, together
    // Bytes handed to the receivers that left, least and most: reported when none is left.
    qint64 m_goneLeast = -1;
    qint64 m_goneMost = 0;
};
