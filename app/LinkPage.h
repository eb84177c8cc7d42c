#pragma once

#include "PageCapture.h"
#include "SendTarget.h"

#include <QList>
#include <QWidget>

#include <functional>

class Capture;
class EncodingMenu;
class EntryField;
class LogView;
class PageSendTarget;
class QAbstractButton;
class QLabel;
class QTabWidget;
class RateHistory;
class RepaintThrottle;
class SendToolsPanel;
class SendToolsStore;

/* What every page of a link shares, once: its linked text and hex fields,
   the capture its two log views show with the page's status, the bytes
   received and their count, sending the hex field's bytes to a set of
   peers and recording what each took, and the send tools with what they
   send through. A page kind (ServerPage, ClientPage, UdpPage) builds its
   own form, hands its parts to buildSkeleton, and supplies the small
   interface below: its peers, each by one number for as long as the page
   knows it, the capture's source of each, a send to one peer, and which
   peers the tools' sends and files go to. */
class LinkPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LinkPage)

public:
    using PeerNumber = SendTarget::Peer;

    ~LinkPage() override;

    // The page's "发送工具", with the presets and rules of store, as the
    // tab of its logs' tab widget right after those of its form (inner
    // pages a kind adds itself come after it).
    void addSendTools(SendToolsStore &store);
    SendToolsPanel &tools() const { return *m_toolsPanel; }
    // The page's "速率", after the send tools: the bytes a second received
    // and sent, each second, and a chart of the last five minutes of both.
    // name names the tab, and its text and chart after it.
    void addRates(const QString &name);
    RateHistory &rates() const { return *m_rates; }
    // What the send tools send through.
    SendTarget &toolsTarget() const;
    // Where the page's status shows (the window's panel, say); shown there at once.
    void showStatusWith(PageCapture::StatusShown show);

    Capture *capture() const { return m_capture; }
    LogView &textLog() const { return *m_textLog; }
    LogView &hexLog() const { return *m_hexLog; }
    // "编码" of the linked fields, in both fields' menus: what the text
    // field reads the hex field's bytes as, and writes them in.
    EncodingMenu &fieldsEncoding() const { return *m_fieldsEncoding; }

    // Hands bytes to each of peers in turn, those gone by then skipped, and
    // records what each took as sent.
    void sendToEach(const QList<PeerNumber> &peers, const QByteArray &bytes);

protected:
    explicit LinkPage(QWidget *parent);

    struct Parts
    {
        // The capture's name, as those who drive the window find it.
        QString captureName;
        EntryField *textField = nullptr;
        EntryField *hexField = nullptr;
        LogView *textLog = nullptr;
        LogView *hexLog = nullptr;
        // Where the send tools' tab goes, and the tools' name.
        QTabWidget *logTabs = nullptr;
        QString toolsName;
        // Shows the received total, where the page counts it.
        EntryField *receiveCount = nullptr;
        // Where the page itself shows its status, if it does.
        PageCapture::StatusShown showStatus;
        // Whether the tools' sends wait while the capture's writer is
        // behind, as the page's reading does (SendTarget::setLog).
        bool toolsWaitForLog = true;
    };
    // The page kind's inner pages that go after the send tools' tab.
    virtual void addPagesAfterTools(QTabWidget &) {}

    // Called once by the page kind's constructor, after its form is built:
    // the capture is made after the views, so that it goes after them.
    void buildSkeleton(const Parts &parts);
    // The page's 发送: Ctrl+Return in the hex field clicks it, as a
    // person would, so that it does nothing while 发送 is disabled.
    void sendsWith(QAbstractButton *sendButton);

    // The page kind's own part.
    // The peers a send to everyone goes to now, in the order they came.
    virtual QList<PeerNumber> peers() const = 0;
    // Hands bytes to one peer: whether it took them (a failing send raises
    // its events inside the call).
    virtual bool handTo(PeerNumber peer, const QByteArray &bytes) = 0;
    // Hands bytes to each of peers, telling tookIt of each that took them;
    // a kind may spread a large send over the loop's turns.
    virtual void handToEach(const QList<PeerNumber> &peers, const QByteArray &bytes,
                            const std::function<void(PeerNumber)> &tookIt);
    // The capture's source of peer.
    virtual quint32 sourceOf(PeerNumber peer) = 0;
    // Whether bytes sent are recorded now (empty ones are never: nothing
    // crosses a stream for them).
    virtual bool recordsSent(const QByteArray &bytes) const { return !bytes.isEmpty(); }
    // Whether chunks received are recorded now.
    virtual bool recordsReceived() const { return true; }
    // The peer's bytes not yet taken by the system, or -1 once it has gone.
    virtual qint64 queuedBytes(PeerNumber peer) const = 0;
    // Whether anyone would receive a send to everyone now.
    virtual bool canSend() const { return !peers().isEmpty(); }
    // A send to everyone, as the page's 发送 does it; done is told whether it went.
    virtual void sendToAllThen(const QByteArray &bytes, const SendTarget::SendDone &done);
    // The peers a file goes to, and which they are in words (SendTarget).
    virtual QList<PeerNumber> filePeers() const { return peers(); }
    virtual QString filePeersNote() const { return QString(); }
    // The peer's address and port as text, empty once it has gone.
    virtual QString peerText(PeerNumber) const { return QString(); }
    // Whether an automatic reply may go to peer now, counted if so.
    virtual bool mayReplyTo(PeerNumber) { return true; }

    // What every kind does with these.
    // Bytes handed to peer, recorded as sent.
    void recordSent(PeerNumber peer, const QByteArray &bytes);
    // A chunk received from peer, recorded while the page records: whether
    // the capture has fallen behind with it, so that the page reads no more
    // until it catches up (Capture::caughtUp).
    bool recordReceived(PeerNumber peer, const QByteArray &chunk);
    // Tells the send tools of a chunk from peer, for their replies.
    void toolsReceived(PeerNumber peer, const QByteArray &chunk);
    // Tells the send tools nobody is left to send to, and why.
    void linkStopped(const QString &reason);
    // The peer may take more: its queue has emptied, or it has gone.
    void peerDrained(PeerNumber peer);
    // The hex field's bytes as 发送 sends them (the box for a bad pair),
    // with the send tools' ending when they say it is for 发送 too.
    QByteArray hexFieldBytes() const;
    // The linked fields, as their change handlers convert them.
    void convertTextToHex();
    void convertHexToText();
    // Bytes received since the page last started, stopped or cleared.
    qint64 receivedTotal() const { return m_receivedTotal; }
    void setReceivedTotal(qint64 total);
    PageCapture &log() const { return *m_log; }

private:
    friend class PageSendTarget;

    EntryField *m_textField = nullptr;
    EntryField *m_hexField = nullptr;
    LogView *m_textLog = nullptr;
    LogView *m_hexLog = nullptr;
    QTabWidget *m_logTabs = nullptr;
    int m_formTabs = 0;
    QString m_toolsName;
    EntryField *m_receiveCount = nullptr;
    PageSendTarget *m_toolsTarget = nullptr;
    SendToolsPanel *m_toolsPanel = nullptr;
    PageCapture *m_log = nullptr;
    Capture *m_capture = nullptr;
    EncodingMenu *m_fieldsEncoding = nullptr;
    // Bytes received and sent in the second going on, and in those before.
    qint64 m_secondReceived = 0;
    qint64 m_secondSent = 0;
    RateHistory *m_rates = nullptr;
    QLabel *m_rateText = nullptr;
    // While the text field is written anew in another encoding: it
    // converts nothing back, whichever field has the focus.
    bool m_reencoding = false;
    // The total changes at every chunk; repainting it each time would cost
    // more than receiving a small chunk.
    RepaintThrottle *m_receiveCountRepaint = nullptr;
    qint64 m_receivedTotal = 0;
};
