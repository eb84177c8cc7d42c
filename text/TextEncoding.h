#pragma once

#include "AnsiText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <algorithm>

// Which encoding a text log and a page's text field read bytes in: the
// program's code page (GBK) unless the user picks another. Bytes that are
// not valid in it show as U+FFFD; the bytes themselves never change.
enum class TextEncoding {
    Gbk,
    Utf8,
    Latin1
};

// "GBK", "UTF-8", "Latin-1": as menus show it, and as it is kept.
QString NameOfEncoding(TextEncoding encoding);
// The encoding a name stands for; GBK for any other.
TextEncoding EncodingNamed(QStringView name);

QByteArray BytesOfText(const QString &text, TextEncoding encoding);
QString TextOfBytes(const QByteArray &bytes, TextEncoding encoding);
// For decoding many pieces: a decoder to keep, and the decoding with it.
// An unfinished character at the end of the bytes shows as U+FFFD.
QStringDecoder DecoderOf(TextEncoding encoding);
QString TextOfBytes(QByteArrayView bytes, TextEncoding encoding, QStringDecoder &decoder);

// The bytes of the character that starts at pos of bytes that end at
// size: a GBK lead byte takes the byte after it; in UTF-8 a well-formed
// sequence is one character, and any other byte one of its own.
inline int CharLengthAt(TextEncoding encoding, const uchar *p, qint64 pos, qint64 size)
{
    int length = 1;
    switch (encoding) {
    case TextEncoding::Gbk:
        length = AnsiCharLength(p[pos]);
        break;
    case TextEncoding::Latin1:
        return 1;
    case TextEncoding::Utf8: {
        const uchar first = p[pos];
        if (first < 0xC2 || first > 0xF4)
            return 1;
        length = first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
        if (pos + length > size)
            return 1;
        // The second byte's range excludes overlong forms, surrogates and
        // code points past U+10FFFF.
        const uchar second = p[pos + 1];
        const uchar low = first == 0xE0 ? 0xA0 : first == 0xF0 ? 0x90 : 0x80;
        const uchar high = first == 0xED ? 0x9F : first == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high)
            return 1;
        for (int i = 2; i < length; ++i) {
            if ((p[pos + i] & 0xC0) != 0x80)
                return 1;
        }
        return length;
    }
    }
    return int(std::min<qint64>(length, size - pos));
}
