#include "SendToolsStore.h"

#include "HexEntry.h"

#include <QDir>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

namespace {

const QString invalidHex = QStringLiteral("HEX串非法！");
constexpr int RawRole = Qt::UserRole + 1;

QString patternText(const ReplyRule &rule)
{
    return (rule.hexPattern ? QStringLiteral("HEX ") : QStringLiteral("文本 ")) + rule.pattern;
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
    connect(m_saveTimer, &QTimer::timeout, this, &SendToolsStore::save);

    // A file missing (the first start) or damaged leaves the list empty; a
    // damaged one is only replaced once the user changes the list.
    QString error;
    m_loading = true;
    if (const auto presets = ReadPresets(presetsPath(), &error))
        setPresets(*presets);
    if (const auto rules = ReadRules(rulesPath(), &error))
        setRules(*rules);
    m_loading = false;

    for (QStandardItemModel *model : {m_presets, m_rules}) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &SendToolsStore::saveSoon);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &SendToolsStore::saveSoon);
        connect(model, &QAbstractItemModel::rowsMoved, this, &SendToolsStore::saveSoon);
    }
    connect(m_presets, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        for (int row = from.row(); row <= to.row(); ++row)
            markHex(row);
        saveSoon();
    });
    connect(m_rules, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        // The counts change at every firing and are not kept.
        if (from.column() != RuleFired || to.column() != RuleFired)
            saveSoon();
    });
}

SendToolsStore::~SendToolsStore()
{
    if (m_saveTimer->isActive())
        save();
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

void SendToolsStore::saveSoon()
{
    if (!m_loading)
        m_saveTimer->start();
}

void SendToolsStore::save()
{
    m_saveTimer->stop();
    // A failure to keep them is not worth a box at every change; the lists
    // stay as they are, and 导出 says where it fails.
    QString error;
    WritePresets(presetsPath(), presetList(), &error);
    WriteRules(rulesPath(), ruleList(), &error);
}
