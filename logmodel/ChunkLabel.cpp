/*
 * Builds labels from up to three parts, the direction, the time and the source, with one space
 * between them and padding at the end. width(), text() and widest() each lay out the same parts,
 * so a change to one has to be made in the others. The source width can be worked out with
 * sourcesOf() and widthOf(). text() changes the cached second, so one object must not be used by
 * two threads at once.
 */
#include "ChunkLabel.h"

#include "Capture.h"

#include <QDateTime>

#include <algorithm>

namespace {

// "12:34:56.789"
constexpr int kTimeWidth = 12;

} // namespace

ChunkLabel::ChunkLabel(bool direction, bool time, bool source, int sourceWidth)
    : m_direction(direction), m_time(time), m_source(source), m_sourceWidth(sourceWidth)
{
}

int ChunkLabel::width() const
{
    // With a source width of 20, time and source take 12 + 1 + 20 = 33 characters; the direction
    // and its space make that 35, while the direction alone is 1.
    const int rest = m_time && m_source ? kTimeWidth + 1 + m_sourceWidth
        : m_time                        ? kTimeWidth
        : m_source                      ? m_sourceWidth
                                        : 0;
    if (!m_direction)
        return rest;
    return rest > 0 ? 2 + rest : 1;
}

QChar ChunkLabel::directionMark(Capture::Kind kind)
{
    switch (kind) {
    case Capture::Kind::Received:
        return QChar(0x6536); // 收
    case Capture::Kind::Sent:
        return QChar(0x53D1); // 发
    case Capture::Kind::TextNote:
    case Capture::Kind::HexNote:
    case Capture::Kind::WireReceived:
    case Capture::Kind::WireSent:
    case Capture::Kind::KeyLog:
        break;
    }
    return QLatin1Char(' ');
}

QString ChunkLabel::text(qint64 timeUs, const QString &source, Capture::Kind kind, QChar receivedMark)
{
    QString label;
    label.reserve(width());
    if (m_direction) {
        // receivedMark replaces the mark of received chunks only; sent chunks and notes keep
        // theirs.
        label += kind == Capture::Kind::Received && !receivedMark.isNull() ? receivedMark : directionMark(kind);
        if (m_time || m_source)
            label += QLatin1Char(' ');
    }
    if (m_time) {
        const qint64 ms = timeUs / 1000;
        const qint64 second = ms / 1000;
        // m_second starts at -1, which no time from the epoch on gives, so the first label fills
        // the cache. Chunks of the same second then add only their milliseconds: 1500123 µs is
        // 1500 ms, second 1 and "500".
        if (second != m_second) {
            m_second = second;
            m_secondText = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("HH:mm:ss."));
        }
        label += m_secondText;
        label += QString::number(ms % 1000).rightJustified(3, QLatin1Char('0'));
    }
    // Without a source the space is left out too; the padding below fills the column.
    if (m_source && !source.isEmpty()) {
        if (m_time)
            label += QLatin1Char(' ');
        label += source;
    }
    // Pads but does not cut: a source longer than m_sourceWidth makes the label wider than
    // width().
    return label.leftJustified(width(), QLatin1Char(' '));
}

QString ChunkLabel::widest() const
{
    QString label;
    if (m_direction) {
        label += directionMark(Capture::Kind::Received);
        if (m_time || m_source)
            label += QLatin1Char(' ');
    }
    if (m_time)
        label += QStringLiteral("00:00:00.000");
    if (m_time && m_source)
        label += QLatin1Char(' ');
    if (m_source)
        label += QString(m_sourceWidth, QLatin1Char('0'));
    return label;
}

QStringList ChunkLabel::sourcesOf(const Capture &capture, quint32 from)
{
    // Ids are given out one after another from 1, each to a text that is
    // never empty.
    QStringList sources;
    // The empty text takes index 0, so that an index in the list equals the id. A list holding ids
    // 0 to 3 can be continued by appending the result for from = 4.
    if (from == 0) {
        sources.append(QString());
        from = 1;
    }
    for (quint32 id = from;; ++id) {
        QString text = capture.sourceText(id);
        if (text.isEmpty())
            break;
        sources.append(std::move(text));
    }
    return sources;
}

int ChunkLabel::widthOf(const QStringList &sources)
{
    qsizetype widest = 0;
    for (const QString &source : sources)
        widest = std::max(widest, source.size());
    return int(widest);
}
