#pragma once

#include "ToolsFiles.h"

#include <QFutureWatcher>
#include <QObject>

class QStandardItemModel;
class QTimer;
class QWidget;

/* The presets and reply rules every page's send tools share, as models
   their lists show, kept in presets.json and rules.json under the user's
   configuration folder: read when the window opens (a large file off the
   GUI thread), and each list's own file written soon after it changes.
   A file that cannot be read is kept as it is: its list starts empty, the
   notice says which file and why, and the first change to that list asks
   before the file is replaced (set aside under a name of its own). The
   window has one, made by the first page that asks. */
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

    // What the user should know of the files: which one could not be read
    // and why, or that changes are not kept; empty while all is well.
    QString notice() const { return m_notice; }
    // Whether a file is still being read off the GUI thread.
    bool loading() const { return m_reading.isRunning(); }

    // Files at most this large are read at once; larger ones off the GUI thread.
    static constexpr qint64 ReadAtOnceBytes = 1 << 20;

signals:
    void noticeChanged(const QString &notice);
    void loaded();

private:
    // One list's file: whether it was read, and what may be written over it.
    struct ListFile
    {
        QString path;
        QString fault; // why it could not be read; empty when it was, or was missing
        bool changed = false; // the list changed since it was last written
        bool declined = false; // the user chose to keep the file unreadable as it is
    };
    struct ReadFiles
    {
        std::optional<QList<Preset>> presets;
        std::optional<QList<ReplyRule>> rules;
        QString presetsFault;
        QString rulesFault;
    };

    explicit SendToolsStore(QObject *parent);
    static ReadFiles readFiles(const QString &presetsPath, const QString &rulesPath);
    void takeRead(const ReadFiles &read);
    void markHex(int row);
    void changed(ListFile &file);
    void saveSoon();
    void save(bool mayAsk);
    bool mayWrite(ListFile &file, bool mayAsk);
    void showNotice(const QString &notice);

    QStandardItemModel *m_presets;
    QStandardItemModel *m_rules;
    QTimer *m_saveTimer;
    ListFile m_presetsFile;
    ListFile m_rulesFile;
    QFutureWatcher<ReadFiles> m_reading;
    QString m_notice;
    bool m_loading = false;
    bool m_asking = false;
};
