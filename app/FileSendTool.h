#pragma once

#include "SendTarget.h"

#include <QFile>
#include <QHash>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class SendToolsPanel;

/* Sends a file, of any size, to the page's file peers, each at its own
   pace: a block is handed over only while the peer's queue is below
   QueueMark, and the queues are looked at every PollMs, so a large file
   costs about QueueMark + Block a peer, never the file. */
class FileSendTool final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(FileSendTool)

public:
    static constexpr qint64 Block = 256 * 1024;
    static constexpr qint64 QueueMark = 1024 * 1024;
    static constexpr int PollMs = 2;

    explicit FileSendTool(SendToolsPanel &panel);

    bool sending() const { return m_file.isOpen(); }
    // Starts sending the file at path (one box naming it when it cannot be read).
    bool start(const QString &path);
    void cancel(const QString &reason);

    void BtnFileBrowseClick();
    void BtnFileSendClick();

private:
    void handOver();
    void finish(const QString &reason);

    SendToolsPanel *m_panel;
    QLineEdit *m_path;
    QPushButton *m_browse;
    QPushButton *m_send;
    QProgressBar *m_progress;
    QTimer *m_timer;
    QFile m_file;
    // Each peer still being sent to, and how far its file has gone.
    QHash<SendTarget::Peer, qint64> m_offsets;
    int m_peers = 0;
};
