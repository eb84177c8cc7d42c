#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLineEdit;
class QStringListModel;

/* The last addresses connected to from a field, newest first, offered in
   the field's completer as they are typed: the field keeps its size, and
   the list shows below it. Kept between runs in addresses.json under the
   user's configuration folder; a file that cannot be read is kept as it
   is, never written over in this run, and fault() says why. */
class AddressHistory final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AddressHistory)

public:
    static constexpr int Kept = 10;

    explicit AddressHistory(QLineEdit &field);
    static QString path();

    // An address the field connected to: first in the list, once.
    void remember(const QString &address);
    QStringList addresses() const;
    QString fault() const { return m_fault; }

private:
    QStringListModel *m_model;
    QString m_fault;
};
