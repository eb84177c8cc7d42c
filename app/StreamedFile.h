#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

/* A file read from start to end as a stream, whatever its kind: a regular
   file, a FIFO, a character device (/dev/zero, a serial line). Nothing
   waits: opening a FIFO without a writer returns at once, and a read takes
   only what is there, readable() following once more can be read. A
   regular file's reads come from the disk as it gives them, without a
   notice. Read to its end: a file that shrinks or grows meanwhile ends
   where its bytes end. */
class StreamedFile final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StreamedFile)

public:
    explicit StreamedFile(QObject *parent = nullptr);
    ~StreamedFile() override;

    // False, with why in errorText(), when it cannot be opened for reading
    // or is a folder.
    bool open(const QString &path);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // The size of a regular file when it was opened; -1 where none is known
    // in advance (a FIFO, a device, a file of /proc that reports 0).
    qint64 knownSize() const { return m_knownSize; }

    // Up to most bytes, as many as can be read now. Empty when none can:
    // then atEnd(), failed(), or else readable() comes later.
    QByteArray read(qint64 most);
    bool atEnd() const { return m_atEnd; }
    // A read now would find nothing: readable() comes first.
    bool waiting() const { return m_notifier && !m_readable; }
    bool failed() const { return m_error != 0; }
    QString errorText() const;

signals:
    void readable();

private:
    int m_fd = -1;
    qint64 m_knownSize = -1;
    bool m_atEnd = false;
    int m_error = 0;
    QSocketNotifier *m_notifier = nullptr; // for kinds that can keep a reader waiting
    bool m_readable = false; // the notifier has said so since the last read that found nothing
};
