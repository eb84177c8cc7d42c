#include "RepliesTool.h"

#include "ApplicationTitle.h"
#include "BoundedTextDelegate.h"
#include "HexEntry.h"
#include "MessageBox.h"
#include "SendToolsPanel.h"
#include "SendToolsStore.h"
#include "ToolsButtons.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {
const QString jsonFilter = QStringLiteral("JSON 文件 (*.json)");
const QString invalidHex = QStringLiteral("HEX串非法！");
const QString refusedStyle = QStringLiteral("background: #ffc8c8");

// Marks a field red with its reason, or clears it.
void markField(QLineEdit &field, bool valid)
{
    field.setStyleSheet(valid ? QString() : refusedStyle);
    field.setToolTip(valid ? QString() : invalidHex);
}
} // namespace

RepliesTool::RepliesTool(SendToolsPanel &panel)
    : QWidget(&panel), m_panel(&panel), m_view(new QTableView(this)), m_match(new QComboBox(this)),
      m_kind(new QComboBox(this)), m_pattern(new QLineEdit(this)), m_reply(new QLineEdit(this)),
      m_ending(new QComboBox(this))
{
    setObjectName(QStringLiteral("RepliesTool"));
    m_clock.start();
    m_view->setObjectName(QStringLiteral("RulesView"));
    m_view->setModel(panel.store().rules());
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setTabKeyNavigation(false);
    m_view->setItemDelegate(new BoundedTextDelegate(m_view));
    const int widths[] = {36, 48, 110, 110, 90};
    for (int column = 0; column < 5; ++column)
        m_view->setColumnWidth(column, widths[column]);

    m_match->setObjectName(QStringLiteral("RuleMatch"));
    for (const auto match : {ReplyRule::Match::Contains, ReplyRule::Match::StartsWith, ReplyRule::Match::Equals})
        m_match->addItem(MatchTitle(match), int(match));
    m_kind->setObjectName(QStringLiteral("RuleKind"));
    m_kind->addItem(QStringLiteral("文本"), false);
    m_kind->addItem(QStringLiteral("HEX"), true);
    m_pattern->setObjectName(QStringLiteral("RulePattern"));
    m_pattern->setPlaceholderText(QStringLiteral("收到的内容"));
    m_reply->setObjectName(QStringLiteral("RuleReply"));
    m_reply->setPlaceholderText(QStringLiteral("回复HEX"));
    m_ending->setObjectName(QStringLiteral("RuleEnding"));
    for (const SendEnding ending : AllSendEndings())
        m_ending->addItem(EndingTitle(ending), int(ending));

    auto *form = new QHBoxLayout;
    form->setSpacing(2);
    form->addWidget(m_match);
    form->addWidget(m_kind);
    form->addWidget(m_pattern, 1);
    form->addWidget(m_reply, 1);
    form->addWidget(m_ending);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    connect(AddToolButton(*this, *buttons, "BtnRuleAdd", QStringLiteral("添加")), &QPushButton::clicked, this,
            &RepliesTool::BtnRuleAddClick);
    connect(AddToolButton(*this, *buttons, "BtnRuleUpdate", QStringLiteral("修改")), &QPushButton::clicked, this,
            &RepliesTool::BtnRuleUpdateClick);
    connect(AddToolButton(*this, *buttons, "BtnRuleRemove", QStringLiteral("删除")), &QPushButton::clicked, this,
            &RepliesTool::BtnRuleRemoveClick);
    connect(AddToolButton(*this, *buttons, "BtnRuleUp", QStringLiteral("上移")), &QPushButton::clicked, this,
            &RepliesTool::BtnRuleUpClick);
    connect(AddToolButton(*this, *buttons, "BtnRuleDown", QStringLiteral("下移")), &QPushButton::clicked, this,
            &RepliesTool::BtnRuleDownClick);
    buttons->addStretch(1);
    connect(AddToolButton(*this, *buttons, "BtnRulesImport", QStringLiteral("导入…")), &QPushButton::clicked, this,
            &RepliesTool::BtnRulesImportClick);
    connect(AddToolButton(*this, *buttons, "BtnRulesExport", QStringLiteral("导出…")), &QPushButton::clicked, this,
            &RepliesTool::BtnRulesExportClick);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(m_view, 1);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showRule(current.row()); });
    connect(m_pattern, &QLineEdit::textChanged, this,
            [this] { markField(*m_pattern, !m_kind->currentData().toBool() || BytesOfHexEntry(m_pattern->text())); });
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] { emit m_pattern->textChanged(m_pattern->text()); });
    connect(m_reply, &QLineEdit::textChanged, this,
            [this] { markField(*m_reply, BytesOfHexEntry(m_reply->text()).has_value()); });
    connect(&panel.target(), &SendTarget::received, this, &RepliesTool::chunkReceived);
}

void RepliesTool::chunkReceived(SendTarget::Peer peer, const QByteArray &chunk)
{
    SendToolsStore &store = m_panel->store();
    const int rules = store.rules()->rowCount();
    for (int row = 0; row < rules; ++row) {
        const ReplyRule rule = store.rule(row);
        if (!rule.enabled || !Matches(rule, chunk))
            continue;
        // The first enabled rule that matches is the one that fires.
        const auto reply = ReplyBytes(rule);
        if (!reply)
            return;
        if (!m_rate.take(peer, m_clock.elapsed())) {
            m_panel->showStatus(QStringLiteral("自动回复已暂停：对同一连接每秒超过 %1 次（第 %2 条规则）")
                                    .arg(RepliesPerSecond)
                                    .arg(row + 1));
            return;
        }
        if (m_panel->target().sendTo(peer, *reply))
            store.countFired(row);
        return;
    }
}

std::optional<ReplyRule> RepliesTool::formRule()
{
    ReplyRule rule;
    rule.match = ReplyRule::Match(m_match->currentData().toInt());
    rule.hexPattern = m_kind->currentData().toBool();
    rule.pattern = m_pattern->text();
    rule.replyHex = m_reply->text();
    rule.ending = SendEnding(m_ending->currentData().toInt());
    const bool patternValid = !rule.pattern.isEmpty() && PatternBytes(rule).has_value();
    const bool replyValid = BytesOfHexEntry(rule.replyHex).has_value();
    markField(*m_pattern, patternValid);
    markField(*m_reply, replyValid);
    if (!patternValid || !replyValid) {
        m_panel->showStatus(patternValid || !rule.pattern.isEmpty() ? QStringLiteral("规则未保存：HEX串非法！")
                                                                    : QStringLiteral("规则未保存：匹配内容为空"));
        return std::nullopt;
    }
    return rule;
}

void RepliesTool::showRule(int row)
{
    if (row < 0 || row >= m_panel->store().rules()->rowCount())
        return;
    const ReplyRule rule = m_panel->store().rule(row);
    m_match->setCurrentIndex(m_match->findData(int(rule.match)));
    m_kind->setCurrentIndex(rule.hexPattern ? 1 : 0);
    m_pattern->setText(rule.pattern);
    m_reply->setText(rule.replyHex);
    m_ending->setCurrentIndex(m_ending->findData(int(rule.ending)));
}

int RepliesTool::currentRow() const
{
    return m_view->currentIndex().isValid() ? m_view->currentIndex().row() : -1;
}

void RepliesTool::BtnRuleAddClick()
{
    const auto rule = formRule();
    if (!rule)
        return;
    SendToolsStore &store = m_panel->store();
    const int row = store.rules()->rowCount();
    store.insertRule(row, *rule);
    m_view->setCurrentIndex(store.rules()->index(row, SendToolsStore::RulePattern));
    m_panel->showStatus(QStringLiteral("已添加第 %1 条规则").arg(row + 1));
}

void RepliesTool::BtnRuleUpdateClick()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const auto rule = formRule();
    if (!rule)
        return;
    ReplyRule changed = *rule;
    changed.enabled = m_panel->store().rule(row).enabled;
    m_panel->store().setRule(row, changed);
}

void RepliesTool::BtnRuleRemoveClick()
{
    if (currentRow() >= 0)
        m_panel->store().rules()->removeRow(currentRow());
}

void RepliesTool::moveCurrent(int step)
{
    const int column = m_view->currentIndex().column();
    const int to = SendToolsStore::moveRow(*m_panel->store().rules(), currentRow(), step);
    if (to >= 0)
        m_view->setCurrentIndex(m_panel->store().rules()->index(to, column));
}

void RepliesTool::BtnRuleUpClick()
{
    moveCurrent(-1);
}

void RepliesTool::BtnRuleDownClick()
{
    moveCurrent(+1);
}

bool RepliesTool::importFrom(const QString &path)
{
    QString error;
    const auto rules = ReadRules(path, &error);
    if (!rules) {
        ShowMessageBox(error, ApplicationTitle.toString(), QMessageBox::Warning);
        return false;
    }
    m_panel->store().setRules(*rules);
    m_panel->showStatus(QStringLiteral("已导入 %1 条规则").arg(rules->size()));
    return true;
}

bool RepliesTool::exportTo(const QString &path)
{
    QString error;
    if (!WriteRules(path, m_panel->store().ruleList(), &error)) {
        ShowMessageBox(error, ApplicationTitle.toString(), QMessageBox::Warning);
        return false;
    }
    m_panel->showStatus(QStringLiteral("已导出规则：%1").arg(path));
    return true;
}

void RepliesTool::BtnRulesImportClick()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入规则"), QString(), jsonFilter);
    if (!path.isEmpty())
        importFrom(path);
}

void RepliesTool::BtnRulesExportClick()
{
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("导出规则"), QStringLiteral("rules.json"), jsonFilter);
    if (!path.isEmpty())
        exportTo(path);
}
