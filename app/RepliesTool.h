#pragma once

#include "ReplyRate.h"
#include "ReplyRule.h"
#include "SendTarget.h"
#include "ui_RepliesTool.h"

#include <QElapsedTimer>
#include <QWidget>

class SendToolsPanel;

/* Automatic replies: rules in order, each with its switch and its count of
   firings. For each chunk received the first enabled rule that matches it
   replies to the chunk's sender (the rules' matcher looks at each chunk
   once, whatever their number); no more than RepliesPerSecond a second go
   to one peer, so a peer that echoes cannot keep a rule replying for ever. */
class RepliesTool final : public QWidget, private Ui::RepliesTool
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
    ReplyRate m_rate{RepliesPerSecond};
    QElapsedTimer m_clock;
};
