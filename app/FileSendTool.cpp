#include "FileSendTool.h"

#include "ApplicationTitle.h"
#include "MessageBox.h"
#include "SendToolsPanel.h"
#include "ToolsButtons.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

namespace {
const QString sendCaption = QStringLiteral("发送文件");
const QString cancelCaption = QStringLiteral("取消");
} // namespace

FileSendTool::FileSendTool(SendToolsPanel &panel)
    : QWidget(&panel), m_panel(&panel), m_path(new QLineEdit(this)), m_progress(new QProgressBar(this)),
      m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("FileSendTool"));
    m_path->setObjectName(QStringLiteral("FilePath"));
    m_path->setPlaceholderText(QStringLiteral("要发送的文件"));
    m_progress->setObjectName(QStringLiteral("FileProgress"));
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_timer->setInterval(PollMs);
    connect(m_timer, &QTimer::timeout, this, &FileSendTool::handOver);

    auto *pathRow = new QHBoxLayout;
    pathRow->setSpacing(2);
    pathRow->addWidget(m_path, 1);
    m_browse = AddToolButton(*this, *pathRow, "BtnFileBrowse", QStringLiteral("浏览…"));
    m_send = AddToolButton(*this, *pathRow, "BtnFileSend", sendCaption);
    connect(m_browse, &QPushButton::clicked, this, &FileSendTool::BtnFileBrowseClick);
    connect(m_send, &QPushButton::clicked, this, &FileSendTool::BtnFileSendClick);
    auto *note =
        new QLabel(QStringLiteral("文件原样发送，不追加。服务器：发往“连接”页所选的连接，未选则发往全部。"), this);
    note->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(pathRow);
    layout->addWidget(m_progress);
    layout->addWidget(note);
    layout->addStretch(1);

    connect(&panel.target(), &SendTarget::stopped, this, [this](const QString &reason) {
        if (sending())
            cancel(reason);
    });
}

void FileSendTool::BtnFileBrowseClick()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择要发送的文件"), m_path->text());
    if (!path.isEmpty())
        m_path->setText(QDir::toNativeSeparators(path));
}

void FileSendTool::BtnFileSendClick()
{
    if (sending())
        cancel(QStringLiteral("文件发送已取消"));
    else
        start(m_path->text());
}

bool FileSendTool::start(const QString &path)
{
    if (sending())
        return false;
    m_path->setText(path);
    m_file.setFileName(path);
    if (path.isEmpty() || !m_file.open(QIODevice::ReadOnly)) {
        ShowMessageBox(QStringLiteral("无法读取文件：%1").arg(QDir::toNativeSeparators(path)),
                       ApplicationTitle.toString(), QMessageBox::Warning);
        return false;
    }
    const QList<SendTarget::Peer> peers = m_panel->target().filePeers();
    if (peers.isEmpty() || !m_panel->target().canSend()) {
        m_file.close();
        m_panel->showStatus(QStringLiteral("未发送：没有可发送的连接"));
        return false;
    }
    m_offsets.clear();
    for (const SendTarget::Peer peer : peers)
        m_offsets.insert(peer, 0);
    m_peers = int(peers.size());
    m_progress->setValue(0);
    m_send->setText(cancelCaption);
    m_panel->showStatus(QStringLiteral("正在发送文件：%1").arg(QDir::toNativeSeparators(path)));
    m_timer->start();
    handOver();
    return true;
}

void FileSendTool::cancel(const QString &reason)
{
    finish(reason);
}

void FileSendTool::finish(const QString &reason)
{
    m_timer->stop();
    m_file.close();
    m_offsets.clear();
    m_send->setText(sendCaption);
    m_panel->showStatus(reason);
}

void FileSendTool::handOver()
{
    if (!sending())
        return;
    SendTarget &target = m_panel->target();
    const qint64 size = m_file.size();
    for (auto it = m_offsets.begin(); it != m_offsets.end();) {
        qint64 queued = target.queuedBytes(it.key());
        while (queued >= 0 && queued < QueueMark && it.value() < size) {
            if (!m_file.seek(it.value())) {
                finish(QStringLiteral("文件发送失败：无法读取文件"));
                return;
            }
            const QByteArray block = m_file.read(Block);
            if (block.isEmpty() || !target.sendTo(it.key(), block)) {
                queued = -1;
                break;
            }
            // A failing send's handlers may have stopped everything inside the call.
            if (!sending())
                return;
            it.value() += block.size();
            queued = target.queuedBytes(it.key());
        }
        // A peer gone midway counts as done: its part is over.
        if (queued < 0 || it.value() >= size)
            it = m_offsets.erase(it);
        else
            ++it;
    }
    qint64 done = qint64(m_peers - m_offsets.size()) * size;
    for (const qint64 offset : std::as_const(m_offsets))
        done += offset;
    const qint64 total = qint64(m_peers) * std::max<qint64>(size, 1);
    m_progress->setValue(int(1000 * done / total));
    if (m_offsets.isEmpty())
        finish(QStringLiteral("文件已发送：%1 字节").arg(size));
}
