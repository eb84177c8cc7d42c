#pragma once

#include "Capture.h"

#include <QString>
#include <QStringList>

// What the gutter of a log says of a chunk: its arrival time in local time
// with milliseconds and the connection it came from, "12:34:56.789
// 192.168.1.20:50312", either part alone, padded to a column as wide as
// the longest label can be, so that the lines after it stay aligned. A
// chunk without a source (a page's own note) shows its time alone. While
// sent chunks are shown too, a label starts with the chunk's direction,
// "收" for received and "发" for sent (a blank for a note), so that either
// is told from the other: "发 12:34:56.789 192.168.1.20:50312".
//
// Labels are made in time in proportion to their length: the clock time
// is worked out once a second of chunks.
class ChunkLabel final
{
public:
    // Shows nothing.
    ChunkLabel() = default;
    // sourceWidth: the characters of the longest source text.
    ChunkLabel(bool direction, bool time, bool source, int sourceWidth);

    bool isEmpty() const { return !m_direction && !m_time && !m_source; }
    bool showsDirection() const { return m_direction; }
    bool showsTime() const { return m_time; }
    bool showsSource() const { return m_source; }
    // Characters of every label, padding included.
    int width() const;

    // receivedMark, where not null, stands for 收 (a relay's direction).
    QString text(qint64 timeUs, const QString &source, Capture::Kind kind, QChar receivedMark = QChar());
    // The mark of a chunk's direction, the first character of its label.
    static QChar directionMark(Capture::Kind kind);
    // As wide as a label, for the lines that do not start a chunk.
    QString blank() const { return QString(width(), QLatin1Char(' ')); }
    // A label as wide as any can be drawn: digits are as wide as any
    // character of a label, and a source's dots and colon are narrower.
    QString widest() const;

    // The source texts of a capture by their ids (0, none, is empty), from
    // the given id on.
    static QStringList sourcesOf(const Capture &capture, quint32 from = 0);
    // The characters of the longest of them.
    static int widthOf(const QStringList &sources);

private:
    bool m_direction = false;
    bool m_time = false;
    bool m_source = false;
    int m_sourceWidth = 0;
    qint64 m_second = -1;
    QString m_secondText;
};
