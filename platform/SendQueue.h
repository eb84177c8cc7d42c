#pragma once

#include <QByteArray>

#include <deque>

// The bytes of one connection that the system has not taken yet, in order.
class SendQueue final
{
public:
    enum class Flush {
        Drained,    // everything went out
        WouldBlock, // the system takes no more for now; the rest stays queued
        Failed,     // the send failed; error() tells the errno
    };

    bool isEmpty() const { return m_size == 0; }
    qint64 size() const { return m_size; }

    void append(const char *data, qsizetype count);
    void append(const QByteArray &bytes, qsizetype from);
    void clear();

    // Writes as much as the system takes now.
    Flush flush(int fd);
    int error() const { return m_error; }

private:
    std::deque<QByteArray> m_blocks;
    qsizetype m_head = 0; // bytes of m_blocks.front() already sent
    qint64 m_size = 0;
    int m_error = 0;
};
