#include "AnsiText.h"

#include <QStringDecoder>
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
    // The decoder keeps a lead byte at the very end to itself, waiting for
    // its trail byte; a zero byte after it makes it show as invalid, and
    // decodes to the one character dropped again.
    QByteArray terminated = bytes;
    terminated.append('\0');
    QStringDecoder decoder(ansiCodePage, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(terminated);
    text.chop(1);
    return text;
}
