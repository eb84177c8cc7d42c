#pragma once

#include "ToolsFiles.h"

#include <QObject>

class QStandardItemModel;
class QTimer;
class QWidget;

/* The presets and reply rules every page's send tools share, as models
   their lists show, kept in presets.json and rules.json under the user's
   configuration folder: read when the window opens, written soon after
   each change. The window has one, made by the first page that asks. */
class SendToolsStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SendToolsStore)

public:
    enum PresetColumn {
        PresetName,
        PresetHex
    };
    enum RuleColumn {
        RuleEnabled,
        RuleMatch,
        RulePattern,
        RuleReply,
        RuleEnding,
        RuleFired
    };

    static SendToolsStore &of(QWidget &window);
    ~SendToolsStore() override;

    static QString presetsPath();
    static QString rulesPath();

    QStandardItemModel *presets() const { return m_presets; }
    QStandardItemModel *rules() const { return m_rules; }

    QList<Preset> presetList() const;
    void setPresets(const QList<Preset> &presets);
    void insertPreset(int row, const Preset &preset);

    ReplyRule rule(int row) const;
    void setRule(int row, const ReplyRule &rule);
    void insertRule(int row, const ReplyRule &rule);
    QList<ReplyRule> ruleList() const;
    void setRules(const QList<ReplyRule> &rules);
    // One more firing of the rule, shown in its row (and never saved).
    void countFired(int row);

    // Moves a row of either model one place up (-1) or down (+1): its new row, or -1.
    static int moveRow(QStandardItemModel &model, int row, int step);

private:
    explicit SendToolsStore(QObject *parent);
    void markHex(int row);
    void saveSoon();
    void save();

    QStandardItemModel *m_presets;
    QStandardItemModel *m_rules;
    QTimer *m_saveTimer;
    bool m_loading = false;
};
