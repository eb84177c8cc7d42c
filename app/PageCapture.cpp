#include "PageCapture.h"

#include "AnsiText.h"
#include "Capture.h"
#include "ConnectionEvent.h"
#include "LogView.h"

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
    // Clearing is what starts logging again.
    connect(m_capture, &Capture::cleared, this, &PageCapture::ShowStatus);
    if (!m_capture->isLogging())
        CaptureStopped(m_capture->stopReason());
}

quint32 PageCapture::Connected(const ConnectionEvent &Socket)
{
    SetStatus(QStringLiteral("Connected ") + Socket.peer.hostText());
    const quint32 source = m_capture->sourceId(Socket.peer.toString(), Socket.local.toString());
    m_capture->noteConnection(source, Capture::ConnectionStep::Opened);
    return source;
}

void PageCapture::Disconnected(const ConnectionEvent &Socket, quint32 source)
{
    if (source == 0)
        return;
    Capture::ConnectionStep step = Capture::ConnectionStep::ClosedHere;
    switch (Socket.ending) {
    case ConnectionEnding::ClosedByPeer:
        step = Capture::ConnectionStep::ClosedByPeer;
        break;
    case ConnectionEnding::Failed:
        step = Capture::ConnectionStep::Reset;
        break;
    case ConnectionEnding::NotYet:
    case ConnectionEnding::ClosedHere:
        break;
    }
    m_capture->noteConnection(source, step);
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
