#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

// The program's byte strings are text in code page 936 (GBK): what the
// entry fields hold and what the text logs show.
QByteArray AnsiOfText(const QString &text);
QString TextOfAnsi(const QByteArray &bytes);

// For decoding many pieces: a decoder to keep, and the decoding with it.
QStringDecoder AnsiDecoder();
QString TextOfAnsi(QByteArrayView bytes, QStringDecoder &decoder);

// The first byte of a double-byte character.
inline bool IsAnsiLeadByte(uchar b)
{
    return b >= 0x81 && b <= 0xFE;
}

// Bytes of the character a byte starts: a lead byte takes the byte after
// it, whatever that is, which keeps character starts computable from the
// bytes before a position alone.
inline int AnsiCharLength(uchar first)
{
    return IsAnsiLeadByte(first) ? 2 : 1;
}
