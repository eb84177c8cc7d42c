#pragma once

#include "AnsiText.h"

#include <QByteArrayList>
#include <QRandomGenerator>
#include <QStringList>

// Random bytes that favour what is hard to show: line breaks, zeros and
// GBK lead bytes, often at a chunk's end (a CR whose LF opens the next
// chunk, a lead byte whose second byte does).
inline QByteArrayList randomChunks(int count, int maxSize, quint32 seed)
{
    static const char hard[] = {'\r', '\n', '\0', '\xD6', '\xD0', '\x81', '\xFE', '\x80', '\xFF', 'A'};
    QRandomGenerator random(seed);
    QByteArrayList chunks;
    for (int i = 0; i < count; ++i) {
        QByteArray chunk(random.bounded(maxSize + 1), Qt::Uninitialized);
        for (char &byte : chunk)
            byte = random.bounded(4) == 0 ? hard[random.bounded(int(sizeof hard))] : char(random.bounded(256));
        if (!chunk.isEmpty() && random.bounded(3) == 0)
            chunk.back() = hard[random.bounded(int(sizeof hard))];
        chunks.append(chunk);
    }
    return chunks;
}

// What a text view shows of one chunk, made independently of it: split at
// CR LF, LF or CR, each line decoded alone, control characters but a tab
// shown as their pictures ("␀" for a zero, "␡" for DEL).
inline QStringList expectedTextLines(const QByteArray &chunk)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= chunk.size(); ++i) {
        if (i < chunk.size() && chunk[i] != '\r' && chunk[i] != '\n')
            continue;
        QString line = TextOfAnsi(chunk.mid(start, i - start));
        for (QChar &c : line) {
            if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
                c = QChar(0x2400 + c.unicode());
            else if (c.unicode() == 0x7F)
                c = QChar(0x2421);
        }
        lines.append(line);
        if (i < chunk.size() && chunk[i] == '\r' && i + 1 < chunk.size() && chunk[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    return lines;
}

inline QString expectedText(const QByteArrayList &chunks)
{
    QStringList lines;
    for (const QByteArray &chunk : chunks)
        lines += expectedTextLines(chunk);
    return lines.join(QLatin1Char('\n'));
}

inline QString expectedHex(const QByteArrayList &chunks)
{
    QStringList lines;
    for (const QByteArray &chunk : chunks)
        lines.append(QString::fromLatin1(chunk.toHex().toUpper()));
    return lines.join(QLatin1Char('\n'));
}
