#pragma once

#include <QString>

#include <limits>

// A moment as the lists show it, its local date and time to the second
// ("2027-01-04 12:34:56"). Going to local time asks the time zone, which
// costs more than the rest of a row; moments come in bursts (thousands of
// connections accepted within a second), so the text of the last second
// asked for is kept and given again.
class LocalTimeText final
{
public:
    QString operator()(qint64 msecsSinceEpoch);

private:
    qint64 m_second = std::numeric_limits<qint64>::min();
    QString m_text;
};
