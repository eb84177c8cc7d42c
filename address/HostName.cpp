#include "HostName.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QUrl>

#include <algorithm>

namespace {

constexpr qsizetype maxNameLength = 253;
constexpr qsizetype maxLabelLength = 63;

bool isLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLabel(QByteArrayView label)
{
    return !label.isEmpty() && label.size() <= maxLabelLength && label.front() != '-' && label.back() != '-'
        && std::all_of(label.begin(), label.end(), isLabelCharacter);
}

} // namespace

bool IsHostName(QStringView text)
{
    // Empty when the text has no ASCII form: characters no name may hold,
    // an empty label, a label too long.
    QByteArray name = QUrl::toAce(text.toString());
    // The root's dot, as a fully qualified name may end.
    if (name.endsWith('.'))
        name.chop(1);
    if (name.isEmpty() || name.size() > maxNameLength)
        return false;
    const QList<QByteArray> labels = name.split('.');
    if (!std::all_of(labels.begin(), labels.end(), [](const QByteArray &label) { return isLabel(label); }))
        return false;
    const QByteArray &last = labels.constLast();
    return !std::all_of(last.begin(), last.end(), isDigit);
}
