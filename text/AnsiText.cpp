#include "AnsiText.h"

#include <QStringEncoder>

namespace {
constexpr const char *ansiCodePage = "GBK";
}

QByteArray AnsiOfText(const QString &text)
{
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
    if (!decoder.isValid())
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
