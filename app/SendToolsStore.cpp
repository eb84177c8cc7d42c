#include "SendToolsStore.h"

#include "ApplicationTitle.h"
#include "HexEntry.h"
#include "MessageBox.h"

#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

const QString invalidHex = QStringLiteral("HEX串非法！");
constexpr int RawRole = Qt::UserRole + 1;

QString patternText(const ReplyRule &rule)
{
    return (rule.hexPattern ? QStringLiteral("HEX ") : QStringLiteral("文本 ")) + rule.pattern;
}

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
    : QObject(parent), m_presets(new QStandardItemModel(0, 2, this)), m_rules(new QStandardItemModel(0, 6, this)),
      m_saveTimer(new QTimer(this))
{
    m_presets->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("HEX")});
    m_rules->setHorizontalHeaderLabels({QStringLiteral("启用"), QStringLiteral("条件"), QStringLiteral("匹配"),
                                        QStringLiteral("回复HEX"), QStringLiteral("追加"), QStringLiteral("次数")});
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(0);
    connect(m_saveTimer, &QTimer::timeout, this, [this] { save(true); });

    m_presetsFile.path = presetsPath();
    m_rulesFile.path = rulesPath();
    connect(m_presets, &QAbstractItemModel::rowsInserted, this, [this] { changed(m_presetsFile); });
    connect(m_presets, &QAbstractItemModel::rowsRemoved, this, [this] { changed(m_presetsFile); });
    connect(m_presets, &QAbstractItemModel::rowsMoved, this, [this] { changed(m_presetsFile); });
    connect(m_rules, &QAbstractItemModel::rowsInserted, this, [this] { changed(m_rulesFile); });
    connect(m_rules, &QAbstractItemModel::rowsRemoved, this, [this] { changed(m_rulesFile); });
    connect(m_rules, &QAbstractItemModel::rowsMoved, this, [this] { changed(m_rulesFile); });
    connect(m_presets, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        for (int row = from.row(); row <= to.row(); ++row)
            markHex(row);
        changed(m_presetsFile);
    });
    connect(m_rules, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        // The counts change at every firing and are not kept.
        if (from.column() != RuleFired || to.column() != RuleFired)
            changed(m_rulesFile);
    });
    connect(&m_reading, &QFutureWatcher<ReadFiles>::finished, this, [this] { takeRead(m_reading.result()); });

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
    auto promise = std::make_shared<QPromise<ReadFiles>>();
    m_reading.setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, presets = m_presetsFile.path, rules = m_rulesFile.path] {
        promise->addResult(readFiles(presets, rules));
        promise->finish();
    });
}

SendToolsStore::~SendToolsStore()
{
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
    // What the user added while a file was read goes after the file's own.
    m_loading = true;
    if (read.presets)
        for (int row = 0; row < read.presets->size(); ++row)
            insertPreset(row, read.presets->at(row));
    if (read.rules)
        for (int row = 0; row < read.rules->size(); ++row)
            insertRule(row, read.rules->at(row));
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

QList<Preset> SendToolsStore::presetList() const
{
    QList<Preset> presets;
    for (int row = 0; row < m_presets->rowCount(); ++row)
        presets.append({m_presets->item(row, PresetName)->text(), m_presets->item(row, PresetHex)->text()});
    return presets;
}

void SendToolsStore::setPresets(const QList<Preset> &presets)
{
    m_presets->removeRows(0, m_presets->rowCount());
    for (const Preset &preset : presets)
        insertPreset(m_presets->rowCount(), preset);
}

void SendToolsStore::insertPreset(int row, const Preset &preset)
{
    m_presets->insertRow(row, {new QStandardItem(preset.name), new QStandardItem(preset.hex)});
    markHex(row);
}

void SendToolsStore::markHex(int row)
{
    QStandardItem *hex = m_presets->item(row, PresetHex);
    if (!hex)
        return;
    const bool valid = BytesOfHexEntry(hex->text()).has_value();
    // Set only when it changes: each setting is a change of its own.
    const QVariant background = valid ? QVariant() : QVariant(QColor(255, 200, 200));
    if (hex->data(Qt::BackgroundRole) != background)
        hex->setData(background, Qt::BackgroundRole);
    const QString tip = valid ? QString() : invalidHex;
    if (hex->toolTip() != tip)
        hex->setToolTip(tip);
}

ReplyRule SendToolsStore::rule(int row) const
{
    ReplyRule rule;
    rule.enabled = m_rules->item(row, RuleEnabled)->checkState() == Qt::Checked;
    rule.match = ReplyRule::Match(m_rules->item(row, RuleMatch)->data(RawRole).toInt());
    rule.pattern = m_rules->item(row, RulePattern)->data(RawRole).toString();
    rule.hexPattern = m_rules->item(row, RulePattern)->data(RawRole + 1).toBool();
    rule.replyHex = m_rules->item(row, RuleReply)->text();
    rule.ending = SendEnding(m_rules->item(row, RuleEnding)->data(RawRole).toInt());
    return rule;
}

void SendToolsStore::setRule(int row, const ReplyRule &rule)
{
    QStandardItem *enabled = m_rules->item(row, RuleEnabled);
    enabled->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
    QStandardItem *match = m_rules->item(row, RuleMatch);
    match->setText(MatchTitle(rule.match));
    match->setData(int(rule.match), RawRole);
    QStandardItem *pattern = m_rules->item(row, RulePattern);
    pattern->setText(patternText(rule));
    pattern->setData(rule.pattern, RawRole);
    pattern->setData(rule.hexPattern, RawRole + 1);
    m_rules->item(row, RuleReply)->setText(rule.replyHex);
    QStandardItem *ending = m_rules->item(row, RuleEnding);
    ending->setText(EndingTitle(rule.ending));
    ending->setData(int(rule.ending), RawRole);
}

void SendToolsStore::insertRule(int row, const ReplyRule &rule)
{
    QList<QStandardItem *> items;
    for (int column = 0; column < m_rules->columnCount(); ++column) {
        auto *item = new QStandardItem;
        item->setEditable(false);
        items.append(item);
    }
    items[RuleEnabled]->setCheckable(true);
    items[RuleFired]->setText(QStringLiteral("0"));
    m_rules->insertRow(row, items);
    setRule(row, rule);
}

QList<ReplyRule> SendToolsStore::ruleList() const
{
    QList<ReplyRule> rules;
    for (int row = 0; row < m_rules->rowCount(); ++row)
        rules.append(rule(row));
    return rules;
}

void SendToolsStore::setRules(const QList<ReplyRule> &rules)
{
    m_rules->removeRows(0, m_rules->rowCount());
    for (const ReplyRule &rule : rules)
        insertRule(m_rules->rowCount(), rule);
}

void SendToolsStore::countFired(int row)
{
    QStandardItem *fired = m_rules->item(row, RuleFired);
    fired->setText(QString::number(fired->text().toLongLong() + 1));
}

int SendToolsStore::moveRow(QStandardItemModel &model, int row, int step)
{
    const int to = row + step;
    if (row < 0 || to < 0 || to >= model.rowCount())
        return -1;
    model.insertRow(to, model.takeRow(row));
    return to;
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
        WritePresets(m_presetsFile.path, presetList(), &error);
    }
    if (m_rulesFile.changed && mayWrite(m_rulesFile, mayAsk)) {
        m_rulesFile.changed = false;
        WriteRules(m_rulesFile.path, ruleList(), &error);
    }
}
