#include "PresetsTool.h"

#include "ApplicationTitle.h"
#include "BoundedTextDelegate.h"
#include "HexEntry.h"
#include "MessageBox.h"
#include "SendTarget.h"
#include "SendToolsPanel.h"
#include "SendToolsStore.h"
#include "ToolsButtons.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {
const QString jsonFilter = QStringLiteral("JSON 文件 (*.json)");
} // namespace

PresetsTool::PresetsTool(SendToolsPanel &panel) : QWidget(&panel), m_panel(&panel), m_view(new QTableView(this))
{
    setObjectName(QStringLiteral("PresetsTool"));
    m_view->setObjectName(QStringLiteral("PresetsView"));
    m_view->setModel(panel.store().presets());
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // A double click sends; F2 or a click on the current cell edits.
    m_view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setColumnWidth(SendToolsStore::PresetName, 120);
    m_view->setTabKeyNavigation(false);
    m_view->setItemDelegate(new BoundedTextDelegate(m_view));
    auto *send = new QAction(QStringLiteral("发送预设"), m_view);
    send->setObjectName(QStringLiteral("PresetSendAction"));
    send->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    send->setShortcutContext(Qt::WidgetShortcut);
    m_view->addAction(send);
    connect(send, &QAction::triggered, this, [this] { sendRow(currentRow()); });
    connect(m_view, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { sendRow(index.row()); });

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    connect(AddToolButton(*this, *buttons, "BtnPresetAdd", QStringLiteral("添加")), &QPushButton::clicked, this,
            &PresetsTool::BtnPresetAddClick);
    connect(AddToolButton(*this, *buttons, "BtnPresetRemove", QStringLiteral("删除")), &QPushButton::clicked, this,
            &PresetsTool::BtnPresetRemoveClick);
    connect(AddToolButton(*this, *buttons, "BtnPresetUp", QStringLiteral("上移")), &QPushButton::clicked, this,
            &PresetsTool::BtnPresetUpClick);
    connect(AddToolButton(*this, *buttons, "BtnPresetDown", QStringLiteral("下移")), &QPushButton::clicked, this,
            &PresetsTool::BtnPresetDownClick);
    connect(AddToolButton(*this, *buttons, "BtnPresetSend", QStringLiteral("发送")), &QPushButton::clicked, this,
            [this] { sendRow(currentRow()); });
    buttons->addStretch(1);
    connect(AddToolButton(*this, *buttons, "BtnPresetsImport", QStringLiteral("导入…")), &QPushButton::clicked, this,
            &PresetsTool::BtnPresetsImportClick);
    connect(AddToolButton(*this, *buttons, "BtnPresetsExport", QStringLiteral("导出…")), &QPushButton::clicked, this,
            &PresetsTool::BtnPresetsExportClick);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);
}

int PresetsTool::currentRow() const
{
    return m_view->currentIndex().isValid() ? m_view->currentIndex().row() : -1;
}

void PresetsTool::sendRow(int row)
{
    const QStandardItemModel &presets = *m_panel->store().presets();
    if (row < 0 || row >= presets.rowCount())
        return;
    const QString name = presets.item(row, SendToolsStore::PresetName)->text();
    const auto bytes = BytesOfHexEntry(presets.item(row, SendToolsStore::PresetHex)->text());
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
    SendToolsStore &store = m_panel->store();
    const int row = currentRow() < 0 ? store.presets()->rowCount() : currentRow() + 1;
    // The HEX field's bytes are the likeliest start for a new preset.
    store.insertPreset(row, {QStringLiteral("新预设"), m_panel->target().hexField()});
    m_view->setCurrentIndex(store.presets()->index(row, SendToolsStore::PresetName));
    m_view->edit(m_view->currentIndex());
}

void PresetsTool::BtnPresetRemoveClick()
{
    if (currentRow() >= 0)
        m_panel->store().presets()->removeRow(currentRow());
}

void PresetsTool::moveCurrent(int step)
{
    const int column = m_view->currentIndex().column();
    const int to = SendToolsStore::moveRow(*m_panel->store().presets(), currentRow(), step);
    if (to >= 0)
        m_view->setCurrentIndex(m_panel->store().presets()->index(to, column));
}

void PresetsTool::BtnPresetUpClick()
{
    moveCurrent(-1);
}

void PresetsTool::BtnPresetDownClick()
{
    moveCurrent(+1);
}

bool PresetsTool::importFrom(const QString &path)
{
    QString error;
    const auto presets = ReadPresets(path, &error);
    if (!presets) {
        ShowMessageBox(error, ApplicationTitle.toString(), QMessageBox::Warning);
        return false;
    }
    m_panel->store().setPresets(*presets);
    m_panel->showStatus(QStringLiteral("已导入 %1 个预设").arg(presets->size()));
    return true;
}

bool PresetsTool::exportTo(const QString &path)
{
    QString error;
    if (!WritePresets(path, m_panel->store().presetList(), &error)) {
        ShowMessageBox(error, ApplicationTitle.toString(), QMessageBox::Warning);
        return false;
    }
    m_panel->showStatus(QStringLiteral("已导出预设：%1").arg(path));
    return true;
}

void PresetsTool::BtnPresetsImportClick()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入预设"), QString(), jsonFilter);
    if (!path.isEmpty())
        importFrom(path);
}

void PresetsTool::BtnPresetsExportClick()
{
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("导出预设"), QStringLiteral("presets.json"), jsonFilter);
    if (!path.isEmpty())
        exportTo(path);
}
