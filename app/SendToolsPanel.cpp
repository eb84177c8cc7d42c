#include "SendToolsPanel.h"

#include "AnsiText.h"
#include "Exceptions.h"
#include "FileSendTool.h"
#include "HexCodec.h"
#include "PresetsTool.h"
#include "RepeatTool.h"
#include "RepliesTool.h"
#include "SendTarget.h"
#include "SendToolsStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

std::optional<QByteArray> HexFieldBytes(const SendTarget &target)
{
    try {
        return SendBytesOfHex(AnsiOfText(target.hexField()));
    } catch (const EConvertError &) {
        return std::nullopt;
    }
}

SendToolsPanel::SendToolsPanel(SendTarget &target, SendToolsStore &store, QWidget *parent)
    : QWidget(parent), m_target(&target), m_store(&store), m_ending(new QComboBox(this)),
      m_preview(new QLineEdit(this)), m_status(new QLabel(this)), m_pages(new QTabWidget(this))
{
    m_ending->setObjectName(QStringLiteral("EndingBox"));
    for (const SendEnding ending : AllSendEndings())
        m_ending->addItem(EndingTitle(ending), int(ending));
    m_preview->setObjectName(QStringLiteral("EndingPreview"));
    m_preview->setReadOnly(true);
    m_status->setObjectName(QStringLiteral("ToolsStatus"));
    m_pages->setObjectName(QStringLiteral("ToolsPages"));

    m_repeat = new RepeatTool(*this);
    m_presets = new PresetsTool(*this);
    m_file = new FileSendTool(*this);
    m_replies = new RepliesTool(*this);
    m_pages->addTab(m_repeat, QStringLiteral("重复发送"));
    m_pages->addTab(m_presets, QStringLiteral("预设"));
    m_pages->addTab(m_file, QStringLiteral("发送文件"));
    m_pages->addTab(m_replies, QStringLiteral("自动回复"));

    auto *endingRow = new QHBoxLayout;
    auto *endingLabel = new QLabel(QStringLiteral("每次发送追加"), this);
    endingLabel->setBuddy(m_ending);
    endingRow->addWidget(endingLabel);
    endingRow->addWidget(m_ending);
    endingRow->addWidget(m_preview, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(3);
    layout->addLayout(endingRow);
    layout->addWidget(m_status);
    layout->addWidget(m_pages, 1);

    connect(m_ending, &QComboBox::currentIndexChanged, this, &SendToolsPanel::showEndingPreview);
    connect(m_target, &SendTarget::hexFieldChanged, this, &SendToolsPanel::showEndingPreview);
    showEndingPreview();
    // A file the store could not read is told here, never in a box at start-up.
    showStatus(store.notice());
    connect(&store, &SendToolsStore::noticeChanged, this, &SendToolsPanel::showStatus);
}

SendEnding SendToolsPanel::ending() const
{
    return SendEnding(m_ending->currentData().toInt());
}

QByteArray SendToolsPanel::withEnding(const QByteArray &bytes) const
{
    return bytes + EndingBytes(ending(), bytes);
}

void SendToolsPanel::showStatus(const QString &line)
{
    m_status->setText(line);
}

QString SendToolsPanel::status() const
{
    return m_status->text();
}

void SendToolsPanel::showEndingPreview()
{
    const auto bytes = HexFieldBytes(*m_target);
    if (!bytes) {
        m_preview->setText(QStringLiteral("追加：HEX串非法！"));
        return;
    }
    const QByteArray appended = EndingBytes(ending(), *bytes);
    m_preview->setText(
        QStringLiteral("追加：")
        + (appended.isEmpty() ? QStringLiteral("无") : QString::fromLatin1(appended.toHex(' ').toUpper())));
}
