#pragma once

#include "ReplyRule.h"
#include "RuleMatcher.h"

#include <QAbstractTableModel>
#include <QList>

#include <optional>

/* The automatic replies' rules in order, as values, each compiled once
   when it is set, with its count of firings (a number, never saved), and
   the table a list shows them in: 启用 (checkable), 条件, 匹配, 回复HEX,
   追加, 次数. Holds at most MaxReplyRules. The matcher over the rules is
   made again at the first chunk after any change. */
class RulesModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY(RulesModel)

public:
    enum Column {
        Enabled,
        Match,
        Pattern,
        Reply,
        Ending,
        Fired,
        ColumnCount
    };

    explicit RulesModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;
    bool moveRows(const QModelIndex &from, int row, int count, const QModelIndex &to, int destination) override;

    const ReplyRule &rule(int row) const { return m_rules.at(row).rule; }
    QList<ReplyRule> rules() const;
    // false, and nothing changed, when the list is full.
    bool insertRule(int row, const ReplyRule &rule);
    void setRule(int row, const ReplyRule &rule);
    // false, and nothing changed, when there are more than MaxReplyRules.
    bool setRules(const QList<ReplyRule> &rules);

    // The row of the first enabled rule that matches chunk, or -1; captures
    // as RuleMatcher::firstMatch gives them.
    int matchingRow(QByteArrayView chunk, QList<QByteArray> *captures = nullptr) const;
    // The row's reply with its ending; nothing when its hex is not valid.
    const std::optional<QByteArray> &reply(int row) const { return m_rules.at(row).compiled.reply; }
    // The row's reply to a match with these captures.
    std::optional<QByteArray> replyTo(int row, const QList<QByteArray> &captures) const;
    qint64 fired(int row) const { return m_rules.at(row).fired; }
    void countFired(int row);
    // A number for the rule in a row that stays with it while rules are
    // moved, added or removed (an edit keeps it), never given to another.
    quint64 ruleId(int row) const { return m_rules.at(row).id; }
    // Counts a firing of the rule with this number, wherever it is now;
    // nothing when it has been removed. hint: the row it was in.
    void countFiredOf(quint64 id, int hint);

private:
    struct Entry
    {
        ReplyRule rule;
        CompiledRule compiled;
        quint64 id = 0;
        qint64 fired = 0;
    };
    void changed() { m_matcher.reset(); }

    QList<Entry> m_rules;
    quint64 m_lastId = 0;
    mutable std::optional<RuleMatcher> m_matcher;
};

// The rule's pattern as its list shows it: its kind, then what it is.
QString PatternText(const ReplyRule &rule);
// The rule's reply as its list shows it: text marked so, and its delay.
QString ReplyText(const ReplyRule &rule);
