#pragma once

#include <QObject>
#include <QString>

#include <functional>

class Capture;
class LogView;
class SocketAddress;
class TCustomWinSocket;
struct ConnectionCounters;
struct ConnectionEvent;

// What one page has logged, with the page's status: both of the page's
// views show the capture, and where the page shows its status (a panel of
// the status bar, or a label of its own) shows the page's connection status
// unless it shows why logging stopped. The pages differ only in which views
// and which place are theirs.
class PageCapture final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PageCapture)

public:
    // The capture is named captureName, as those who drive the window from
    // outside find it; the one named ClientCapture holds connections this
    // end opened (Capture::connectionsOpenedHere()).
    // The status goes wherever showStatus puts it; nowhere while it is empty.
    using StatusShown = std::function<void(const QString &text)>;
    PageCapture(const QString &captureName, LogView &textLog, LogView &hexLog, StatusShown showStatus, QObject *parent);

    // The status goes wherever show puts it from now on, and the one shown
    // now goes there at once.
    void showStatusWith(StatusShown show);

    Capture *capture() const { return m_capture; }

    // A connection of the page has been made: "Connected " and the peer's
    // address in the panel, and its making noted in the capture. Returns
    // the capture's source number of the peer.
    quint32 Connected(const ConnectionEvent &Socket);
    // The page's connection of source has ended, as Socket says (at its
    // disconnect event), or was dropped by the page without an event.
    void Disconnected(const ConnectionEvent &Socket, quint32 source);
    void Dropped(quint32 source);
    // As Dropped, for a connection still at hand: its end is a connection
    // event too.
    void Dropped(const TCustomWinSocket &Socket, quint32 source);
    // The page's connection status, shown in its panel unless the reason
    // its logging stopped is shown there; and shown again once logging
    // resumes.
    void SetStatus(const QString &text);
    // One of the page's own lines, with the time, in its text log while
    // "显示连接事件" is on (switched in either view): a connection made or
    // ended (written here at Connected and Disconnected), a datagram source
    // first heard.
    void NoteConnectionEvent(const QString &what);

private:
    // Logging has stopped: one line in the text log, and the reason shown
    // as the status until logging resumes.
    void CaptureStopped(const QString &reason);
    // The connection event of a connection's end: closer says who ended it.
    void NoteEnd(const SocketAddress &peer, const SocketAddress &local, const ConnectionCounters &counters,
                 const QString &closer);
    // A log's auto-save has stopped: one line in the text log, and the
    // reason shown as the status until the next status.
    void AutoSaveStopped(const QString &text);
    void ShowStatus();
    void Show(const QString &text);

    LogView &m_textLog;
    StatusShown m_showStatus;
    Capture *m_capture;
    QString m_status;
    // What the status shows now: m_status, or why logging stopped.
    QString m_shown;
};
