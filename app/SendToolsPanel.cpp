#include "SendToolsPanel.h"

#include "AnsiText.h"
#include "FileSendTool.h"
#include "HexCodec.h"
#include "PresetsTool.h"
#include "RepeatTool.h"
#include "RepliesTool.h"
#include "SendTarget.h"
#include "SendToolsStore.h"

std::optional<QByteArray> HexFieldBytes(const SendTarget &target)
{
    return BytesOfHex(AnsiOfText(target.hexField())).toOptional();
}

SendToolsPanel::SendToolsPanel(SendTarget &target, SendToolsStore &store, QWidget *parent)
    : QWidget(parent), m_target(&target), m_store(&store)
{
    setupUi(this);
    for (const SendEnding ending : AllSendEndings())
        EndingBox->addItem(EndingTitle(ending), int(ending));

    m_repeat = new RepeatTool(*this);
    m_presets = new PresetsTool(*this);
    m_file = new FileSendTool(*this);
    m_replies = new RepliesTool(*this);
    ToolsPages->addTab(m_repeat, QStringLiteral("重复发送"));
    ToolsPages->addTab(m_presets, QStringLiteral("预设"));
    ToolsPages->addTab(m_file, QStringLiteral("发送文件"));
    ToolsPages->addTab(m_replies, QStringLiteral("自动回复"));

    connect(EndingBox, &QComboBox::currentIndexChanged, this, &SendToolsPanel::showEndingPreview);
    connect(m_target, &SendTarget::hexFieldChanged, this, &SendToolsPanel::showEndingPreview);
    showEndingPreview();
    // A file the store could not read is told here, never in a box at start-up.
    showStatus(store.notice());
    connect(&store, &SendToolsStore::noticeChanged, this, &SendToolsPanel::showStatus);
}

SendEnding SendToolsPanel::ending() const
{
    return SendEnding(EndingBox->currentData().toInt());
}

QByteArray SendToolsPanel::withEnding(const QByteArray &bytes) const
{
    return bytes + EndingBytes(ending(), bytes);
}

bool SendToolsPanel::endsPageSends() const
{
    return CbEndingForPageSend->isChecked();
}

void SendToolsPanel::showStatus(const QString &line)
{
    ToolsStatus->setText(line);
}

QString SendToolsPanel::status() const
{
    return ToolsStatus->text();
}

void SendToolsPanel::showEndingPreview()
{
    const auto bytes = HexFieldBytes(*m_target);
    if (!bytes) {
        EndingPreview->setText(QStringLiteral("追加：HEX串非法！"));
        return;
    }
    const QByteArray appended = EndingBytes(ending(), *bytes);
    EndingPreview->setText(
        QStringLiteral("追加：")
        + (appended.isEmpty() ? QStringLiteral("无") : QString::fromLatin1(appended.toHex(' ').toUpper())));
}
