#include "LocalTimeText.h"

#include <QDateTime>

QString LocalTimeText::operator()(qint64 msecsSinceEpoch)
{
    // Whole seconds towards the past, for moments before the epoch too.
    const qint64 second = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : -((999 - msecsSinceEpoch) / 1000);
    if (second != m_second) {
        m_second = second;
        m_text = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return m_text;
}
