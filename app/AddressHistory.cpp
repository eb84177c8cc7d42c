/*
 * Keeps the address list in the string list model that the field's completer shows, so storage and
 * display are the same object. The constructor fills it from the JSON file, and remember()
 * reorders it and writes the whole list back. After a fault in loading, the list still changes in
 * memory but the file is not written.
 */
#include "AddressHistory.h"

#include "JsonFile.h"

#include <QCompleter>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QStandardPaths>
#include <QStringListModel>

AddressHistory::AddressHistory(QLineEdit &field) : QObject(&field), m_model(new QStringListModel(this))
{
    const QJsonDocument document = ReadJsonFile(path(), &m_fault);
    // A null document without a fault passes as an empty list.
    if (m_fault.isEmpty() && !document.isNull() && !document.isArray())
        m_fault = QStringLiteral("不是 JSON 数组");
    QStringList addresses;
    for (const QJsonValue &value : document.array()) {
        if (value.isString() && !value.toString().isEmpty() && addresses.size() < Kept)
            addresses.append(value.toString());
    }
    m_model->setStringList(addresses);
    auto *completer = new QCompleter(m_model, this);
    completer->setObjectName(field.objectName() + QStringLiteral("History"));
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    field.setCompleter(completer);
}

QString AddressHistory::path()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("addresses.json"));
}

QStringList AddressHistory::addresses() const
{
    return m_model->stringList();
}

void AddressHistory::remember(const QString &address)
{
    if (address.isEmpty())
        return;
    QStringList addresses = m_model->stringList();
    // The address is already first, so neither the model nor the file needs rewriting.
    if (!addresses.isEmpty() && addresses.constFirst() == address)
        return;
    addresses.removeAll(address);
    addresses.prepend(address);
    while (addresses.size() > Kept)
        addresses.removeLast();
    m_model->setStringList(addresses);
    if (m_fault.isEmpty())
        WriteJsonFile(path(), QJsonDocument(QJsonArray::fromStringList(addresses)));
}
