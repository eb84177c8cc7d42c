#pragma once

#include "ReplyRate.h"
#include "ReplyRule.h"
#include "SendTarget.h"

#include <QElapsedTimer>
#include <QSet>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableView;
class SendToolsPanel;

/* Automatic replies: rules in order, each with its switch and its count of
   firings. For each chunk received the first enabled rule that matches it
   replies to the chunk's sender; no more than RepliesPerSecond a second go
   to one peer, so a peer that echoes cannot keep a rule replying for ever. */
class RepliesTool final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RepliesTool)

public:
    static constexpr int RepliesPerSecond = 100;

    explicit RepliesTool(SendToolsPanel &panel);

    // The form's rule; nothing, and the bad field marked, when its hex is not valid.
    std::optional<ReplyRule> formRule();
    bool importFrom(const QString &path);
    bool exportTo(const QString &path);

    void BtnRuleAddClick();
    void BtnRuleUpdateClick();
    void BtnRuleRemoveClick();
    void BtnRuleUpClick();
    void BtnRuleDownClick();
    void BtnRulesImportClick();
    void BtnRulesExportClick();

private:
    void chunkReceived(SendTarget::Peer peer, const QByteArray &chunk);
    void showRule(int row);
    int currentRow() const;
    void moveCurrent(int step);

    SendToolsPanel *m_panel;
    QTableView *m_view;
    QComboBox *m_match;
    QComboBox *m_kind;
    QLineEdit *m_pattern;
    QLineEdit *m_reply;
    QComboBox *m_ending;
    ReplyRate m_rate{RepliesPerSecond};
    QElapsedTimer m_clock;
};
