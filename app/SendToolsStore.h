#pragma once

#include "ToolsFiles.h"

#include <QObject>

#include <memory>

class PresetsModel;
class QTimer;
class RulesModel;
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
    static SendToolsStore &of(QWidget &window);
    ~SendToolsStore() override;

    static QString presetsPath();
    static QString rulesPath();

    PresetsModel *presets() const { return m_presets; }
    RulesModel *rules() const { return m_rules; }

    // What the user should know of the files: which one could not be read
    // and why, or that changes are not kept; empty while all is well.
    QString notice() const { return m_notice; }
    // Whether a file is still being read off the GUI thread.
    bool loading() const { return m_readingFiles; }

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
    void changed(ListFile &file);
    void saveSoon();
    void save(bool mayAsk);
    bool mayWrite(ListFile &file, bool mayAsk);
    void showNotice(const QString &notice);

    PresetsModel *m_presets;
    RulesModel *m_rules;
    QTimer *m_saveTimer;
    ListFile m_presetsFile;
    ListFile m_rulesFile;
    // Shared with the thread that reads large files: it leaves its lists
    // there, under the mutex, while the store is still there to take them.
    struct Reading;
    std::shared_ptr<Reading> m_reading;
    QString m_notice;
    bool m_readingFiles = false;
    bool m_loading = false;
    bool m_asking = false;
};
