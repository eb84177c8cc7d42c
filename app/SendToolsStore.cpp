#include "SendToolsStore.h"

#include "ApplicationTitle.h"
#include "MessageBox.h"
#include "PresetsModel.h"
#include "RulesModel.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <mutex>
#include <thread>

namespace {

// A missing file is the first start's: an empty list, and nothing wrong.
template<typename List>
std::optional<List> readIfThere(const QString &path, std::optional<List> (*read)(const QString &, QString *),
                                QString *fault)
{
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return List();
    return read(path, fault);
}

// Where a file that could not be read is set aside: beside it, under a name
// nothing else has.
QString asideName(const QString &path)
{
    QString aside = path + QStringLiteral(".damaged");
    for (int n = 1; QFileInfo(aside).exists() || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".damaged.%1").arg(n);
    return aside;
}

} // namespace

struct SendToolsStore::Reading
{
    std::mutex mutex;
    SendToolsStore *store = nullptr; // cleared under the mutex when the store goes
    std::optional<ReadFiles> read;
};

SendToolsStore &SendToolsStore::of(QWidget &window)
{
    const QString name = QStringLiteral("SendToolsStore");
    if (auto *store = window.findChild<SendToolsStore *>(name, Qt::FindDirectChildrenOnly))
        return *store;
    auto *store = new SendToolsStore(&window);
    store->setObjectName(name);
    return *store;
}

SendToolsStore::SendToolsStore(QObject *parent)
    : QObject(parent), m_presets(new PresetsModel(this)), m_rules(new RulesModel(this)), m_saveTimer(new QTimer(this))
{
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(0);
    connect(m_saveTimer, &QTimer::timeout, this, [this] { save(true); });

    m_presetsFile.path = presetsPath();
    m_rulesFile.path = rulesPath();
    for (const auto &[model, file] : {std::pair<QAbstractItemModel *, ListFile *>(m_presets, &m_presetsFile),
                                      std::pair<QAbstractItemModel *, ListFile *>(m_rules, &m_rulesFile)}) {
        connect(model, &QAbstractItemModel::rowsInserted, this, [this, file = file] { changed(*file); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this, file = file] { changed(*file); });
        connect(model, &QAbstractItemModel::rowsMoved, this, [this, file = file] { changed(*file); });
        connect(model, &QAbstractItemModel::modelReset, this, [this, file = file] { changed(*file); });
    }
    connect(m_presets, &QAbstractItemModel::dataChanged, this, [this] { changed(m_presetsFile); });
    connect(m_rules, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        // The counts change at every firing and are not kept.
        if (from.column() != RulesModel::Fired || to.column() != RulesModel::Fired)
            changed(m_rulesFile);
    });

    // Small files (the usual case) are there before the window shows; a
    // large one is read off the GUI thread, its list filled when it is in.
    const auto large = [](const QString &path) {
        const QFileInfo info(path);
        return info.isFile() && info.size() > ReadAtOnceBytes;
    };
    if (!large(m_presetsFile.path) && !large(m_rulesFile.path)) {
        takeRead(readFiles(m_presetsFile.path, m_rulesFile.path));
        return;
    }
    m_readingFiles = true;
    m_reading = std::make_shared<Reading>();
    m_reading->store = this;
    // Detached: reading at most two files of 64 MiB must not hold up the
    // program's end, and what it read is only handed over through m_reading.
    std::thread([reading = m_reading, presets = m_presetsFile.path, rules = m_rulesFile.path] {
        ReadFiles read = readFiles(presets, rules);
        const std::lock_guard lock(reading->mutex);
        if (!reading->store)
            return;
        reading->read = std::move(read);
        QMetaObject::invokeMethod(
            reading->store,
            [reading] {
                std::optional<ReadFiles> taken;
                SendToolsStore *store = nullptr;
                {
                    const std::lock_guard taking(reading->mutex);
                    taken = std::move(reading->read);
                    store = reading->store;
                }
                if (taken && store)
                    store->takeRead(*taken);
            },
            Qt::QueuedConnection);
    }).detach();
}

SendToolsStore::~SendToolsStore()
{
    if (m_reading) {
        const std::lock_guard lock(m_reading->mutex);
        m_reading->store = nullptr;
    }
    // Closing is no time for a question: what may be written is.
    if (m_saveTimer->isActive())
        save(false);
}

SendToolsStore::ReadFiles SendToolsStore::readFiles(const QString &presetsPath, const QString &rulesPath)
{
    ReadFiles read;
    read.presets = readIfThere(presetsPath, &ReadPresets, &read.presetsFault);
    read.rules = readIfThere(rulesPath, &ReadRules, &read.rulesFault);
    return read;
}

void SendToolsStore::takeRead(const ReadFiles &read)
{
    m_readingFiles = false;
    // What the user added while a file was read goes after the file's own.
    m_loading = true;
    if (read.presets)
        m_presets->setPresets(*read.presets + m_presets->presets());
    if (read.rules)
        m_rules->setRules((*read.rules + m_rules->rules()).mid(0, MaxReplyRules));
    m_loading = false;
    m_presetsFile.fault = read.presets ? QString() : read.presetsFault;
    m_rulesFile.fault = read.rules ? QString() : read.rulesFault;
    QStringList faults;
    for (const ListFile *file : {&m_presetsFile, &m_rulesFile})
        if (!file->fault.isEmpty())
            faults.append(file->fault);
    if (!faults.isEmpty())
        showNotice(faults.join(QStringLiteral("；")) + QStringLiteral("。已保留原文件，列表为空"));
    if (m_presetsFile.changed || m_rulesFile.changed)
        saveSoon();
    emit loaded();
}

void SendToolsStore::showNotice(const QString &notice)
{
    m_notice = notice;
    emit noticeChanged(notice);
}

QString SendToolsStore::presetsPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("presets.json"));
}

QString SendToolsStore::rulesPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("rules.json"));
}

void SendToolsStore::changed(ListFile &file)
{
    if (m_loading)
        return;
    file.changed = true;
    saveSoon();
}

void SendToolsStore::saveSoon()
{
    // Written once the file's own list is in, never over it half-read.
    if (!loading())
        m_saveTimer->start();
}

bool SendToolsStore::mayWrite(ListFile &file, bool mayAsk)
{
    if (file.fault.isEmpty())
        return true;
    if (file.declined || !mayAsk || m_asking)
        return false;
    m_asking = true;
    const QString aside = asideName(file.path);
    const bool replace = AskMessageBox(QStringLiteral("%1\n\n保存更改将替换此文件，原文件改名为 %2 保留。")
                                           .arg(file.fault, QDir::toNativeSeparators(aside)),
                                       ApplicationTitle.toString(), QMessageBox::Warning, QStringLiteral("替换"));
    m_asking = false;
    if (!replace) {
        file.declined = true;
        showNotice(QStringLiteral("更改未保存：已保留无法读取的文件 %1").arg(QDir::toNativeSeparators(file.path)));
        return false;
    }
    // Renamed, not copied: that works for any kind of file, a FIFO included.
    if (QFileInfo(file.path).exists() && !QFile::rename(file.path, aside)) {
        file.declined = true;
        showNotice(QStringLiteral("更改未保存：无法将 %1 改名保留").arg(QDir::toNativeSeparators(file.path)));
        return false;
    }
    file.fault.clear();
    showNotice(QStringLiteral("原文件已改名保留：%1").arg(QDir::toNativeSeparators(aside)));
    return true;
}

void SendToolsStore::save(bool mayAsk)
{
    m_saveTimer->stop();
    // A failure to keep them is not worth a box at every change; the lists
    // stay as they are, and 导出 says where it fails.
    QString error;
    if (m_presetsFile.changed && mayWrite(m_presetsFile, mayAsk)) {
        m_presetsFile.changed = false;
        WritePresets(m_presetsFile.path, m_presets->presets(), &error);
    }
    if (m_rulesFile.changed && mayWrite(m_rulesFile, mayAsk)) {
        m_rulesFile.changed = false;
        WriteRules(m_rulesFile.path, m_rules->rules(), &error);
    }
}
