#include "RulesModel.h"

#include "MoveRows.h"

RulesModel::RulesModel(QObject *parent) : QAbstractTableModel(parent) {}

int RulesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rules.size());
}

int RulesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RulesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Entry &entry = m_rules.at(index.row());
    if (index.column() == Enabled)
        return role == Qt::CheckStateRole ? QVariant(entry.rule.enabled ? Qt::Checked : Qt::Unchecked) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (Column(index.column())) {
    case Match:
        return MatchTitle(entry.rule.match);
    case Pattern:
        return PatternText(entry.rule);
    case Reply:
        return ReplyText(entry.rule);
    case Ending:
        return EndingTitle(entry.rule.ending);
    case Fired:
        return entry.fired;
    case Enabled:
    case ColumnCount:
        break;
    }
    return {};
}

bool RulesModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || index.column() != Enabled || role != Qt::CheckStateRole)
        return false;
    const bool enabled = value.value<Qt::CheckState>() == Qt::Checked;
    ReplyRule &rule = m_rules[index.row()].rule;
    if (rule.enabled != enabled) {
        rule.enabled = enabled;
        changed();
        emit dataChanged(index, index, {Qt::CheckStateRole});
    }
    return true;
}

Qt::ItemFlags RulesModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return index.column() == Enabled ? flags | Qt::ItemIsUserCheckable : flags;
}

QVariant RulesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList titles{QStringLiteral("启用"),    QStringLiteral("条件"), QStringLiteral("匹配"),
                                    QStringLiteral("回复HEX"), QStringLiteral("追加"), QStringLiteral("次数")};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles.size())
        return titles.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool RulesModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (!RowsMayGo(m_rules.size(), parent, row, count))
        return false;
    beginRemoveRows({}, row, row + count - 1);
    m_rules.remove(row, count);
    changed();
    endRemoveRows();
    return true;
}

bool RulesModel::moveRows(const QModelIndex &from, int row, int count, const QModelIndex &to, int destination)
{
    if (!RowsMayMove(m_rules.size(), from, row, count, to, destination)
        || !beginMoveRows({}, row, row + count - 1, {}, destination))
        return false;
    MoveListItems(m_rules, row, count, destination);
    changed();
    endMoveRows();
    return true;
}

QList<ReplyRule> RulesModel::rules() const
{
    QList<ReplyRule> rules;
    rules.reserve(m_rules.size());
    for (const Entry &entry : m_rules)
        rules.append(entry.rule);
    return rules;
}

bool RulesModel::insertRule(int row, const ReplyRule &rule)
{
    if (m_rules.size() >= MaxReplyRules || row < 0 || row > m_rules.size())
        return false;
    beginInsertRows({}, row, row);
    m_rules.insert(row, {rule, Compile(rule), ++m_lastId});
    changed();
    endInsertRows();
    return true;
}

void RulesModel::setRule(int row, const ReplyRule &rule)
{
    Entry &entry = m_rules[row];
    entry.rule = rule;
    entry.compiled = Compile(rule);
    changed();
    emit dataChanged(index(row, Enabled), index(row, Ending));
}

bool RulesModel::setRules(const QList<ReplyRule> &rules)
{
    if (rules.size() > MaxReplyRules)
        return false;
    beginResetModel();
    m_rules.clear();
    m_rules.reserve(rules.size());
    for (const ReplyRule &rule : rules)
        m_rules.append({rule, Compile(rule), ++m_lastId});
    changed();
    endResetModel();
    return true;
}

int RulesModel::matchingRow(QByteArrayView chunk, QList<QByteArray> *captures) const
{
    if (m_rules.isEmpty())
        return -1;
    if (!m_matcher) {
        QList<RuleMatcher::Rule> rules;
        rules.reserve(m_rules.size());
        for (const Entry &entry : m_rules)
            rules.append(RuleMatcher::of(entry.rule, entry.compiled));
        m_matcher.emplace(rules);
    }
    return m_matcher->firstMatch(chunk, captures);
}

std::optional<QByteArray> RulesModel::replyTo(int row, const QList<QByteArray> &captures) const
{
    const Entry &entry = m_rules.at(row);
    if (entry.compiled.capturesInReply)
        return ReplyWithCaptures(entry.rule, captures);
    return entry.compiled.reply;
}

void RulesModel::countFired(int row)
{
    ++m_rules[row].fired;
    emit dataChanged(index(row, Fired), index(row, Fired), {Qt::DisplayRole});
}

void RulesModel::countFiredOf(quint64 id, int hint)
{
    if (hint >= 0 && hint < m_rules.size() && m_rules.at(hint).id == id) {
        countFired(hint);
        return;
    }
    for (int row = 0; row < m_rules.size(); ++row) {
        if (m_rules.at(row).id == id) {
            countFired(row);
            return;
        }
    }
}

QString PatternText(const ReplyRule &rule)
{
    const bool hex = rule.hexPattern && rule.match != ReplyRule::Match::Regex;
    QString text = (hex ? QStringLiteral("HEX ") : QStringLiteral("文本 ")) + rule.pattern;
    if (rule.caseInsensitive && !hex)
        text += QStringLiteral("（不区分大小写）");
    return text;
}

QString ReplyText(const ReplyRule &rule)
{
    QString text = rule.replyIsText ? QStringLiteral("文本 ") + rule.replyHex : rule.replyHex;
    if (rule.delayMs > 0)
        text += QStringLiteral("（延迟 %1 ms）").arg(rule.delayMs);
    return text;
}
