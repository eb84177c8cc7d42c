#pragma once

#include <QObject>
#include <QtGlobal>

#include <deque>

// Bytes received and sent in each of the last seconds, oldest first, up to
// Seconds of them: what a page's rates and its chart show.
class RateHistory final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RateHistory)

public:
    static constexpr int Seconds = 300;
    struct Second
    {
        qint64 received = 0;
        qint64 sent = 0;
    };

    explicit RateHistory(QObject *parent = nullptr) : QObject(parent) {}

    // One second more; the oldest goes past Seconds.
    void append(Second second)
    {
        m_seconds.push_back(second);
        if (m_seconds.size() > size_t(Seconds))
            m_seconds.pop_front();
        emit appended();
    }
    const std::deque<Second> &seconds() const { return m_seconds; }
    Second last() const { return m_seconds.empty() ? Second() : m_seconds.back(); }

signals:
    void appended();

private:
    std::deque<Second> m_seconds;
};
