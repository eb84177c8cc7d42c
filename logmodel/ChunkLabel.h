#pragma once

#include <QString>
#include <QStringList>

class Capture;

// What the gutter of a log says of a chunk: its arrival time in local time
// with milliseconds and the connection it came from, "12:34:56.789
// 192.168.1.20:50312", either part alone, padded to a column as wide as
// the longest label can be, so that the lines after it stay aligned. A
// chunk without a source (a page's own note) shows its time alone.
//
// Labels are made in time in proportion to their length: the clock time
// is worked out once a second of chunks.
class ChunkLabel final
{
public:
    // Shows nothing.
    ChunkLabel() = default;
    // sourceWidth: the characters of the longest source text.
    ChunkLabel(bool time, bool source, int sourceWidth);

    bool isEmpty() const { return !m_time && !m_source; }
    bool showsTime() const { return m_time; }
    bool showsSource() const { return m_source; }
    // Characters of every label, padding included.
    int width() const;

    QString text(qint64 timeUs, const QString &source);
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
    bool m_time = false;
    bool m_source = false;
    int m_sourceWidth = 0;
    qint64 m_second = -1;
    QString m_secondText;
};
