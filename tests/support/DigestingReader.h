#pragma once

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QObject>
#include <QSocketNotifier>

#include <sys/socket.h>

// Reads a connection as the loop turns, keeping only a count and, when
// asked for, a hash, so that 100 MB received costs the test nothing.
class DigestingReader final
{
public:
    enum class Hashing {
        On,
        Off
    };

    explicit DigestingReader(int fd, Hashing hashing = Hashing::On)
        : m_fd(fd), m_hashing(hashing), m_notifier(fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { read(); });
    }
    void read()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                return;
            count += n;
            if (m_hashing == Hashing::On)
                hash.addData(QByteArrayView(buffer, n));
        }
    }
    qint64 count = 0;
    QCryptographicHash hash{QCryptographicHash::Sha1};

private:
    int m_fd;
    Hashing m_hashing;
    QSocketNotifier m_notifier;
};
