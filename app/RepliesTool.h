#pragma once

#include "ReplyRate.h"
#include "ReplyRule.h"
#include "SendTarget.h"
#include "ui_RepliesTool.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QWidget>

#include <deque>

class SendToolsPanel;

/* Automatic replies: rules in order, each with its switch and its count of
   firings. For each chunk received the first enabled rule that matches it
   replies to the chunk's sender (the rules' matcher looks at each chunk
   once, whatever their number), at once or after the rule's delay; no more
   than RepliesPerSecond a second go to one peer, so a peer that echoes
   cannot keep a rule replying for ever, and the page's log says once when
   replies start being held back. At most MaxPendingReplies wait for their
   delay; one whose peer has gone meanwhile is dropped. */
class RepliesTool final : public QWidget, private Ui::RepliesTool
{
    Q_OBJECT
    Q_DISABLE_COPY(RepliesTool)

public:
    static constexpr int RepliesPerSecond = 100;
    static constexpr int MaxPendingReplies = 1000;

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

    int pendingReplies() const { return int(m_pending.size()); }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct PendingReply
    {
        qint64 dueMs;
        SendTarget::Peer peer;
        QByteArray bytes;
        int row;
        // The rule's own number: rules may move or go while it waits.
        quint64 ruleId;
    };

    void chunkReceived(SendTarget::Peer peer, const QByteArray &chunk);
    void sendReply(SendTarget::Peer peer, const QByteArray &bytes, int row, quint64 ruleId);
    void schedule(PendingReply reply);
    void peerMayHaveGone(SendTarget::Peer peer);
    void showMatchKind();
    void showRule(int row);
    int currentRow() const;
    void moveCurrent(int step);

    SendToolsPanel *m_panel;
    ReplyRate m_rate{RepliesPerSecond};
    // Replies the rate holds back: a run of them is said once in the log.
    HeldBackRun m_heldBack;
    QElapsedTimer m_clock;
    // By due time; equal times in the order they were matched.
    std::deque<PendingReply> m_pending;
    QBasicTimer m_due;
};
