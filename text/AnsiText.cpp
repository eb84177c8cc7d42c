#include "AnsiText.h"

#include <QStringEncoder>

#include <algorithm>

namespace {

constexpr const char *ansiCodePage = "GBK";

// Code page 936 keeps ASCII as it is. Hex text and most of what crosses a
// link is ASCII, and Latin-1 conversion does it many times faster than the
// code page's converter.
bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char b) { return uchar(b) < 0x80; });
}

} // namespace

QByteArray AnsiOfText(const QString &text)
{
    if (isAscii(QStringView(text)))
        return text.toLatin1();
    QStringEncoder encoder(ansiCodePage);
    return encoder.encode(text);
}

QString TextOfAnsi(const QByteArray &bytes)
{
    QStringDecoder decoder = AnsiDecoder();
    return TextOfAnsi(QByteArrayView(bytes), decoder);
}

QStringDecoder AnsiDecoder()
{
    return QStringDecoder(ansiCodePage, QStringConverter::Flag::Stateless);
}

QString TextOfAnsi(QByteArrayView bytes, QStringDecoder &decoder)
{
    if (!decoder.isValid() || isAscii(bytes))
        return QString::fromLatin1(bytes);
    decoder.resetState();
    QString text = decoder.decode(bytes);
    // The decoder holds an unfinished character back for a next call that
    // never comes; show it as undecodable instead of dropping it. Pairs of a
    // run of lead bytes start at the run's start.
    qsizetype leads = 0;
    while (leads < bytes.size() && IsAnsiLeadByte(uchar(bytes[bytes.size() - 1 - leads])))
        ++leads;
    if (leads % 2 == 1)
        text += QChar(QChar::ReplacementCharacter);
    return text;
}
