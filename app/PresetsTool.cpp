#include "PresetsTool.h"

#include "ApplicationTitle.h"
#include "ChineseFileColumns.h"
#include "MessageBox.h"
#include "MoveRows.h"
#include "PresetsModel.h"
#include "SendTarget.h"
#include "SendToolsPanel.h"
#include "SendToolsStore.h"
#include "ToolsCellDelegate.h"

#include <QAction>
#include <QHeaderView>

namespace {
const QString jsonFilter = QStringLiteral("JSON 文件 (*.json)");
} // namespace

PresetsTool::PresetsTool(SendToolsPanel &panel) : QWidget(&panel), m_panel(&panel)
{
    setupUi(this);
    PresetsView->setModel(panel.store().presets());
    PresetsView->setItemDelegate(new ToolsCellDelegate(PresetsView));
    PresetsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    PresetsView->setSelectionMode(QAbstractItemView::SingleSelection);
    // A double click sends; F2 or a click on the current cell edits.
    PresetsView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    PresetsView->verticalHeader()->hide();
    PresetsView->verticalHeader()->setDefaultSectionSize(PresetsView->fontMetrics().height() + 4);
    PresetsView->horizontalHeader()->setStretchLastSection(true);
    PresetsView->setColumnWidth(PresetsModel::Name, 120);
    PresetsView->setTabKeyNavigation(false);
    auto *send = new QAction(QStringLiteral("发送预设"), PresetsView);
    send->setObjectName(QStringLiteral("PresetSendAction"));
    send->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    send->setShortcutContext(Qt::WidgetShortcut);
    PresetsView->addAction(send);
    connect(send, &QAction::triggered, this, [this] { sendRow(currentRow()); });
    connect(PresetsView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { sendRow(index.row()); });

    connect(BtnPresetAdd, &QPushButton::clicked, this, &PresetsTool::BtnPresetAddClick);
    connect(BtnPresetRemove, &QPushButton::clicked, this, &PresetsTool::BtnPresetRemoveClick);
    connect(BtnPresetUp, &QPushButton::clicked, this, &PresetsTool::BtnPresetUpClick);
    connect(BtnPresetDown, &QPushButton::clicked, this, &PresetsTool::BtnPresetDownClick);
    connect(BtnPresetSend, &QPushButton::clicked, this, [this] { sendRow(currentRow()); });
    connect(BtnPresetsImport, &QPushButton::clicked, this, &PresetsTool::BtnPresetsImportClick);
    connect(BtnPresetsExport, &QPushButton::clicked, this, &PresetsTool::BtnPresetsExportClick);
}

int PresetsTool::currentRow() const
{
    return PresetsView->currentIndex().isValid() ? PresetsView->currentIndex().row() : -1;
}

void PresetsTool::sendRow(int row)
{
    const PresetsModel &presets = *m_panel->store().presets();
    if (row < 0 || row >= presets.rowCount())
        return;
    const QString name = presets.preset(row).name;
    const auto &bytes = presets.bytes(row);
    if (!bytes) {
        m_panel->showStatus(QStringLiteral("未发送：预设“%1”的HEX串非法！").arg(name));
        return;
    }
    if (!m_panel->target().canSend()) {
        m_panel->showStatus(QStringLiteral("未发送：没有可发送的连接"));
        return;
    }
    m_panel->target().sendToAll(m_panel->withEnding(*bytes));
    m_panel->showStatus(QStringLiteral("已发送预设：%1").arg(name));
}

void PresetsTool::BtnPresetAddClick()
{
    PresetsModel &presets = *m_panel->store().presets();
    const int row = currentRow() < 0 ? presets.rowCount() : currentRow() + 1;
    // The HEX field's bytes are the likeliest start for a new preset.
    presets.insertPreset(row, {QStringLiteral("新预设"), m_panel->target().hexField()});
    PresetsView->setCurrentIndex(presets.index(row, PresetsModel::Name));
    PresetsView->edit(PresetsView->currentIndex());
}

void PresetsTool::BtnPresetRemoveClick()
{
    if (currentRow() >= 0)
        m_panel->store().presets()->removeRow(currentRow());
}

void PresetsTool::moveCurrent(int step)
{
    const int column = PresetsView->currentIndex().column();
    const int to = MoveRowBy(*m_panel->store().presets(), currentRow(), step);
    if (to >= 0)
        PresetsView->setCurrentIndex(m_panel->store().presets()->index(to, column));
}

void PresetsTool::BtnPresetUpClick()
{
    moveCurrent(-1);
}

void PresetsTool::BtnPresetDownClick()
{
    moveCurrent(+1);
}

bool PresetsTool::importFrom(const QString &path, Import how)
{
    QString error;
    const auto presets = ReadPresets(path, &error);
    if (!presets) {
        ShowMessageBox(error, ApplicationTitle.toString(), QMessageBox::Warning);
        return false;
    }
    PresetsModel *model = m_panel->store().presets();
    model->setPresets(how == Import::Append ? model->presets() + *presets : *presets);
    m_panel->showStatus(QStringLiteral("已导入 %1 个预设").arg(presets->size()));
    return true;
}

bool PresetsTool::exportTo(const QString &path)
{
    QString error;
    if (!WritePresets(path, m_panel->store().presets()->presets(), &error)) {
        ShowMessageBox(error, ApplicationTitle.toString(), QMessageBox::Warning);
        return false;
    }
    m_panel->showStatus(QStringLiteral("已导出预设：%1").arg(path));
    return true;
}

void PresetsTool::BtnPresetsImportClick()
{
    const QString path = ChineseOpenFileName(this, QStringLiteral("导入预设"), QString(), jsonFilter);
    if (path.isEmpty())
        return;
    const int existing = m_panel->store().presets()->rowCount();
    if (existing == 0) {
        importFrom(path);
        return;
    }
    switch (ChooseMessageBox(QStringLiteral("已有 %1 个预设：导入的预设追加在其后，还是替换全部？").arg(existing),
                             ApplicationTitle.toString(), QMessageBox::Question,
                             {QStringLiteral("追加"), QStringLiteral("替换全部")})) {
    case 0:
        importFrom(path, Import::Append);
        break;
    case 1:
        importFrom(path, Import::ReplaceAll);
        break;
    default:
        break;
    }
}

void PresetsTool::BtnPresetsExportClick()
{
    const QString path =
        ChineseSaveFileName(this, QStringLiteral("导出预设"), QStringLiteral("presets.json"), jsonFilter);
    if (!path.isEmpty())
        exportTo(path);
}
