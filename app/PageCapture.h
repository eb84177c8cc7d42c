#pragma once

#include <QObject>
#include <QString>

class Capture;
class LogView;
class TCustomWinSocket;
class TStatusBar;

// What one page has logged, with the page's status panel: both of the
// page's views show the capture, and the panel shows the page's connection
// status unless it shows why logging stopped. The server and client pages
// differ only in which views and which panel are theirs.
class PageCapture final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PageCapture)

public:
    // The capture is named captureName, as those who drive the window from
    // outside find it; the one named ClientCapture holds connections this
    // end opened (Capture::connectionsOpenedHere()).
    PageCapture(const QString &captureName, LogView &textLog, LogView &hexLog, TStatusBar &statusBar, int panel,
                QObject *parent);

    Capture *capture() const { return m_capture; }

    // A connection of the page has been made: "Connected " and the peer's
    // address in the panel. Returns the capture's source number of the peer.
    quint32 Connected(const TCustomWinSocket &Socket);
    // The page's connection status, shown in its panel unless the reason
    // its logging stopped is shown there; and shown again once logging
    // resumes.
    void SetStatus(const QString &text);

private:
    // Logging has stopped: one line in the text log, and the reason in the
    // panel until logging resumes.
    void CaptureStopped(const QString &reason);
    void ShowStatus();

    LogView &m_textLog;
    TStatusBar &m_statusBar;
    const int m_panel;
    Capture *m_capture;
    QString m_status;
};
