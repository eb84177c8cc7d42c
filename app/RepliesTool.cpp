#include "RepliesTool.h"

#include "ApplicationTitle.h"
#include "ChineseFileColumns.h"
#include "HexEntry.h"
#include "MessageBox.h"
#include "MoveRows.h"
#include "RulesModel.h"
#include "SendToolsPanel.h"
#include "SendToolsStore.h"
#include "ToolsCellDelegate.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTimerEvent>

#include <algorithm>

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

// Marks a regular expression typed into field that does not compile, with
// why as its tooltip; returns why, or nothing when it compiles.
QString markRegex(QLineEdit &field, const ReplyRule &rule)
{
    const QString problem = RegexProblem(rule);
    field.setStyleSheet(problem.isEmpty() ? QString() : refusedStyle);
    field.setToolTip(problem);
    return problem;
}
} // namespace

RepliesTool::RepliesTool(SendToolsPanel &panel) : QWidget(&panel), m_panel(&panel)
{
    setupUi(this);
    m_clock.start();
    RulesView->setModel(panel.store().rules());
    RulesView->setItemDelegate(new ToolsCellDelegate(RulesView));
    RulesView->setSelectionBehavior(QAbstractItemView::SelectRows);
    RulesView->setSelectionMode(QAbstractItemView::SingleSelection);
    RulesView->verticalHeader()->hide();
    RulesView->verticalHeader()->setDefaultSectionSize(RulesView->fontMetrics().height() + 4);
    RulesView->horizontalHeader()->setStretchLastSection(true);
    RulesView->setTabKeyNavigation(false);
    const int widths[] = {36, 48, 110, 110, 90};
    for (int column = 0; column < 5; ++column)
        RulesView->setColumnWidth(column, widths[column]);

    for (const auto match : AllMatches())
        RuleMatch->addItem(MatchTitle(match), int(match));
    RuleKind->addItem(QStringLiteral("文本"), false);
    RuleKind->addItem(QStringLiteral("HEX"), true);
    RuleReplyKind->addItem(QStringLiteral("回复HEX"), false);
    RuleReplyKind->addItem(QStringLiteral("回复文本"), true);
    RuleReplyKind->setToolTip(QStringLiteral("回复文本中 \\1…\\9 为正则表达式的分组，\\\\ 为反斜杠"));
    RuleDelay->setRange(0, MaxReplyDelayMs);
    for (const SendEnding ending : AllSendEndings())
        RuleEnding->addItem(EndingTitle(ending), int(ending));

    connect(BtnRuleAdd, &QPushButton::clicked, this, &RepliesTool::BtnRuleAddClick);
    connect(BtnRuleUpdate, &QPushButton::clicked, this, &RepliesTool::BtnRuleUpdateClick);
    connect(BtnRuleRemove, &QPushButton::clicked, this, &RepliesTool::BtnRuleRemoveClick);
    connect(BtnRuleUp, &QPushButton::clicked, this, &RepliesTool::BtnRuleUpClick);
    connect(BtnRuleDown, &QPushButton::clicked, this, &RepliesTool::BtnRuleDownClick);
    connect(BtnRulesImport, &QPushButton::clicked, this, &RepliesTool::BtnRulesImportClick);
    connect(BtnRulesExport, &QPushButton::clicked, this, &RepliesTool::BtnRulesExportClick);

    connect(RulesView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showRule(current.row()); });
    connect(RulePattern, &QLineEdit::textChanged, this, [this] {
        if (ReplyRule::Match(RuleMatch->currentData().toInt()) == ReplyRule::Match::Regex) {
            ReplyRule rule;
            rule.match = ReplyRule::Match::Regex;
            rule.pattern = RulePattern->text();
            markRegex(*RulePattern, rule);
            return;
        }
        markField(*RulePattern, !RuleKind->currentData().toBool() || BytesOfHexEntry(RulePattern->text()));
    });
    connect(RuleKind, &QComboBox::currentIndexChanged, this, &RepliesTool::showMatchKind);
    connect(RuleMatch, &QComboBox::currentIndexChanged, this, &RepliesTool::showMatchKind);
    connect(RuleReply, &QLineEdit::textChanged, this, [this] {
        markField(*RuleReply, RuleReplyKind->currentData().toBool() || BytesOfHexEntry(RuleReply->text()).has_value());
    });
    connect(RuleReplyKind, &QComboBox::currentIndexChanged, this, [this] {
        RuleReply->setPlaceholderText(RuleReplyKind->currentText());
        emit RuleReply->textChanged(RuleReply->text());
    });
    connect(&panel.target(), &SendTarget::received, this, &RepliesTool::chunkReceived);
    connect(&panel.target(), &SendTarget::queueDrained, this, &RepliesTool::peerMayHaveGone);
    connect(&panel.target(), &SendTarget::stopped, this, [this] {
        m_pending.clear();
        m_due.stop();
    });
}

// A regular expression is text: the pattern's kind and the case switch
// follow the kind of match.
void RepliesTool::showMatchKind()
{
    const bool regex = ReplyRule::Match(RuleMatch->currentData().toInt()) == ReplyRule::Match::Regex;
    RuleKind->setEnabled(!regex);
    RuleCaseInsensitive->setEnabled(regex || !RuleKind->currentData().toBool());
    emit RulePattern->textChanged(RulePattern->text());
}

void RepliesTool::chunkReceived(SendTarget::Peer peer, const QByteArray &chunk)
{
    RulesModel &rules = *m_panel->store().rules();
    QList<QByteArray> captures;
    const int row = rules.matchingRow(chunk, &captures);
    if (row < 0)
        return;
    // Copied: the send's handlers may change the rules.
    const auto reply = rules.replyTo(row, captures);
    if (!reply)
        return;
    const qint64 now = m_clock.elapsed();
    if (!m_rate.take(peer, now)) {
        const QString line = QStringLiteral("自动回复已暂停：对同一连接每秒超过 %1 次（第 %2 条规则）")
                                 .arg(RepliesPerSecond)
                                 .arg(row + 1);
        m_panel->showStatus(line);
        if (m_heldBack.startsRun(now))
            m_panel->target().noteInLog(line);
        return;
    }
    const int delay = rules.rule(row).delayMs;
    if (delay > 0) {
        schedule({now + delay, peer, *reply, row, rules.ruleId(row)});
        return;
    }
    sendReply(peer, *reply, row, rules.ruleId(row));
}

void RepliesTool::sendReply(SendTarget::Peer peer, const QByteArray &bytes, int row, quint64 ruleId)
{
    // The page may hold it back too (the UDP page's replies and echo
    // together keep to a rate), and says so itself.
    if (!m_panel->target().mayReplyTo(peer))
        return;
    // The send's handlers may have changed the rules: counted by the rule's
    // number, not its row.
    if (m_panel->target().sendTo(peer, bytes))
        m_panel->store().rules()->countFiredOf(ruleId, row);
}

void RepliesTool::schedule(PendingReply reply)
{
    if (m_pending.size() >= size_t(MaxPendingReplies)) {
        m_panel->showStatus(QStringLiteral("自动回复未发送：已有 %1 个回复在等待延迟").arg(MaxPendingReplies));
        return;
    }
    const auto at = std::upper_bound(m_pending.begin(), m_pending.end(), reply.dueMs,
                                     [](qint64 due, const PendingReply &pending) { return due < pending.dueMs; });
    m_pending.insert(at, std::move(reply));
    m_due.start(int(std::max<qint64>(0, m_pending.front().dueMs - m_clock.elapsed())), Qt::PreciseTimer, this);
}

void RepliesTool::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_due.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_due.stop();
    const qint64 now = m_clock.elapsed();
    // Taken out before sending: a send's handlers may schedule or drop more.
    std::vector<PendingReply> due;
    while (!m_pending.empty() && m_pending.front().dueMs <= now) {
        due.push_back(std::move(m_pending.front()));
        m_pending.pop_front();
    }
    if (!m_pending.empty())
        m_due.start(int(std::max<qint64>(0, m_pending.front().dueMs - now)), Qt::PreciseTimer, this);
    for (const PendingReply &reply : due) {
        if (m_panel->target().queuedBytes(reply.peer) >= 0)
            sendReply(reply.peer, reply.bytes, reply.row, reply.ruleId);
    }
}

void RepliesTool::peerMayHaveGone(SendTarget::Peer peer)
{
    if (m_pending.empty() || m_panel->target().queuedBytes(peer) >= 0)
        return;
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [peer](const PendingReply &reply) { return reply.peer == peer; }),
                    m_pending.end());
    if (m_pending.empty())
        m_due.stop();
}

std::optional<ReplyRule> RepliesTool::formRule()
{
    ReplyRule rule;
    rule.match = ReplyRule::Match(RuleMatch->currentData().toInt());
    const bool regex = rule.match == ReplyRule::Match::Regex;
    rule.hexPattern = !regex && RuleKind->currentData().toBool();
    rule.pattern = RulePattern->text();
    rule.replyHex = RuleReply->text();
    rule.ending = SendEnding(RuleEnding->currentData().toInt());
    rule.caseInsensitive = RuleCaseInsensitive->isChecked() && !rule.hexPattern;
    rule.replyIsText = RuleReplyKind->currentData().toBool();
    rule.delayMs = RuleDelay->value();
    const bool replyValid = rule.replyIsText || BytesOfHexEntry(rule.replyHex).has_value();
    markField(*RuleReply, replyValid);
    if (regex && !rule.pattern.isEmpty()) {
        const QString problem = markRegex(*RulePattern, rule);
        if (!problem.isEmpty()) {
            m_panel->showStatus(QStringLiteral("规则未保存：") + problem);
            return std::nullopt;
        }
        if (!replyValid) {
            m_panel->showStatus(QStringLiteral("规则未保存：HEX串非法！"));
            return std::nullopt;
        }
        return rule;
    }
    const bool patternValid = !rule.pattern.isEmpty() && PatternBytes(rule).has_value();
    markField(*RulePattern, patternValid);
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
    const ReplyRule rule = m_panel->store().rules()->rule(row);
    RuleMatch->setCurrentIndex(RuleMatch->findData(int(rule.match)));
    RuleKind->setCurrentIndex(rule.hexPattern ? 1 : 0);
    RuleReplyKind->setCurrentIndex(rule.replyIsText ? 1 : 0);
    RulePattern->setText(rule.pattern);
    RuleReply->setText(rule.replyHex);
    RuleEnding->setCurrentIndex(RuleEnding->findData(int(rule.ending)));
    RuleCaseInsensitive->setChecked(rule.caseInsensitive);
    RuleDelay->setValue(rule.delayMs);
}

int RepliesTool::currentRow() const
{
    return RulesView->currentIndex().isValid() ? RulesView->currentIndex().row() : -1;
}

void RepliesTool::BtnRuleAddClick()
{
    const auto rule = formRule();
    if (!rule)
        return;
    RulesModel &rules = *m_panel->store().rules();
    const int row = rules.rowCount();
    if (!rules.insertRule(row, *rule)) {
        m_panel->showStatus(QStringLiteral("规则未保存：最多 %1 条规则").arg(MaxReplyRules));
        return;
    }
    RulesView->setCurrentIndex(rules.index(row, RulesModel::Pattern));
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
    changed.enabled = m_panel->store().rules()->rule(row).enabled;
    m_panel->store().rules()->setRule(row, changed);
}

void RepliesTool::BtnRuleRemoveClick()
{
    if (currentRow() >= 0)
        m_panel->store().rules()->removeRow(currentRow());
}

void RepliesTool::moveCurrent(int step)
{
    const int column = RulesView->currentIndex().column();
    const int to = MoveRowBy(*m_panel->store().rules(), currentRow(), step);
    if (to >= 0)
        RulesView->setCurrentIndex(m_panel->store().rules()->index(to, column));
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
    // The file was read whole: its rules are within the bound.
    m_panel->store().rules()->setRules(*rules);
    m_panel->showStatus(QStringLiteral("已导入 %1 条规则").arg(rules->size()));
    return true;
}

bool RepliesTool::exportTo(const QString &path)
{
    QString error;
    if (!WriteRules(path, m_panel->store().rules()->rules(), &error)) {
        ShowMessageBox(error, ApplicationTitle.toString(), QMessageBox::Warning);
        return false;
    }
    m_panel->showStatus(QStringLiteral("已导出规则：%1").arg(path));
    return true;
}

void RepliesTool::BtnRulesImportClick()
{
    const QString path = ChineseOpenFileName(this, QStringLiteral("导入规则"), QString(), jsonFilter);
    if (!path.isEmpty())
        importFrom(path);
}

void RepliesTool::BtnRulesExportClick()
{
    const QString path =
        ChineseSaveFileName(this, QStringLiteral("导出规则"), QStringLiteral("rules.json"), jsonFilter);
    if (!path.isEmpty())
        exportTo(path);
}
