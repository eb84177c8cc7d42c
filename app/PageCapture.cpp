#include "PageCapture.h"

#include "AnsiText.h"
#include "Capture.h"
#include "ConnectionEvent.h"
#include "CustomWinSocket.h"
#include "LogAutoSave.h"
#include "LogView.h"

#include <QTime>

PageCapture::PageCapture(const QString &captureName, LogView &textLog, LogView &hexLog, StatusShown showStatus,
                         QObject *parent)
    : QObject(parent), m_textLog(textLog), m_showStatus(std::move(showStatus)), m_capture(new Capture(this))
{
    m_capture->setObjectName(captureName);
    // The client page opens its connections, the server page's are opened
    // by their peers: what an export's handshakes show.
    m_capture->setConnectionsOpenedHere(captureName == QLatin1String("ClientCapture"));
    textLog.showCapture(m_capture, LogDocument::Presentation::Text);
    hexLog.showCapture(m_capture, LogDocument::Presentation::Hex);
    connect(m_capture, &Capture::loggingStopped, this, &PageCapture::CaptureStopped);
    // The hex log holds no lines of text: either view's switch is the page's.
    connect(&textLog, &LogView::connectionEventsShownChanged, &hexLog, &LogView::setConnectionEventsShown);
    connect(&hexLog, &LogView::connectionEventsShownChanged, &textLog, &LogView::setConnectionEventsShown);
    // Clearing is what starts logging again.
    connect(m_capture, &Capture::cleared, this, &PageCapture::ShowStatus);
    if (!m_capture->isLogging())
        CaptureStopped(m_capture->stopReason());
    for (LogView *log : {&textLog, &hexLog})
        connect(log->autoSave(), &LogAutoSave::stopped, this, &PageCapture::AutoSaveStopped);
}

void PageCapture::AutoSaveStopped(const QString &text)
{
    m_textLog.appendLine(AnsiOfText(text));
    Show(text);
}

quint32 PageCapture::Connected(const ConnectionEvent &Socket)
{
    SetStatus(QStringLiteral("Connected ") + Socket.peer.hostText());
    const quint32 source = m_capture->sourceId(Socket.peer.toString(), Socket.local.toString());
    m_capture->noteConnection(source, Capture::ConnectionStep::Opened);
    NoteConnectionEvent(QStringLiteral("已连接 %1，本地端口 %2").arg(Socket.peer.toString()).arg(Socket.local.port()));
    return source;
}

void PageCapture::Disconnected(const ConnectionEvent &Socket, quint32 source)
{
    if (source == 0)
        return;
    Capture::ConnectionStep step = Capture::ConnectionStep::ClosedHere;
    QString closer = QStringLiteral("本端关闭");
    switch (Socket.ending) {
    case ConnectionEnding::ClosedByPeer:
        step = Capture::ConnectionStep::ClosedByPeer;
        closer = QStringLiteral("对方关闭");
        break;
    case ConnectionEnding::Failed:
        step = Capture::ConnectionStep::Reset;
        closer = QStringLiteral("出错断开");
        break;
    case ConnectionEnding::NotYet:
    case ConnectionEnding::ClosedHere:
        break;
    }
    m_capture->noteConnection(source, step);
    NoteEnd(Socket.peer, Socket.local, Socket.counters, closer);
}

void PageCapture::Dropped(const TCustomWinSocket &Socket, quint32 source)
{
    Dropped(source);
    NoteEnd(Socket.Peer(), Socket.Local(), Socket.Counters(), QStringLiteral("停止侦听"));
}

void PageCapture::NoteEnd(const SocketAddress &peer, const SocketAddress &local, const ConnectionCounters &counters,
                          const QString &closer)
{
    NoteConnectionEvent(QStringLiteral("已断开 %1，本地端口 %2，%3，收 %4 字节，发 %5 字节")
                            .arg(peer.toString())
                            .arg(local.port())
                            .arg(closer)
                            .arg(counters.received)
                            .arg(counters.sent));
}

void PageCapture::NoteConnectionEvent(const QString &what)
{
    if (!m_textLog.connectionEventsShown())
        return;
    m_textLog.appendLine(AnsiOfText(QStringLiteral("[连接事件] ")
                                    + QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + what));
}

void PageCapture::Dropped(quint32 source)
{
    m_capture->noteConnection(source, Capture::ConnectionStep::ClosedHere);
}

void PageCapture::showStatusWith(StatusShown show)
{
    m_showStatus = std::move(show);
    if (m_showStatus && !m_shown.isEmpty())
        m_showStatus(m_shown);
}

void PageCapture::CaptureStopped(const QString &reason)
{
    const QString text = QStringLiteral("日志已停止记录：%1（清除日志后继续）").arg(reason);
    m_textLog.appendLine(AnsiOfText(text));
    Show(text);
}

void PageCapture::Show(const QString &text)
{
    m_shown = text;
    if (m_showStatus)
        m_showStatus(text);
}

void PageCapture::SetStatus(const QString &text)
{
    m_status = text;
    ShowStatus();
}

void PageCapture::ShowStatus()
{
    if (m_capture->isLogging())
        Show(m_status);
}
