#include "TextEncoding.h"

#include <QStringEncoder>

QString NameOfEncoding(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Gbk:
        break;
    case TextEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case TextEncoding::Latin1:
        return QStringLiteral("Latin-1");
    }
    return QStringLiteral("GBK");
}

TextEncoding EncodingNamed(QStringView name)
{
    for (TextEncoding encoding : {TextEncoding::Utf8, TextEncoding::Latin1}) {
        if (name == NameOfEncoding(encoding))
            return encoding;
    }
    return TextEncoding::Gbk;
}

QByteArray BytesOfText(const QString &text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Gbk:
        break;
    case TextEncoding::Utf8:
        return text.toUtf8();
    case TextEncoding::Latin1: {
        // A character Latin-1 lacks is a question mark, as GBK's encoder makes it.
        QStringEncoder encoder(QStringConverter::Latin1);
        return encoder.encode(text);
    }
    }
    return AnsiOfText(text);
}

QString TextOfBytes(const QByteArray &bytes, TextEncoding encoding)
{
    QStringDecoder decoder = DecoderOf(encoding);
    return TextOfBytes(QByteArrayView(bytes), encoding, decoder);
}

QStringDecoder DecoderOf(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Gbk:
        break;
    case TextEncoding::Utf8:
        return QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    case TextEncoding::Latin1:
        return QStringDecoder(QStringConverter::Latin1, QStringConverter::Flag::Stateless);
    }
    return AnsiDecoder();
}

QString TextOfBytes(QByteArrayView bytes, TextEncoding encoding, QStringDecoder &decoder)
{
    switch (encoding) {
    case TextEncoding::Gbk:
        break;
    case TextEncoding::Latin1:
        return QString::fromLatin1(bytes);
    case TextEncoding::Utf8: {
        // One U+FFFD for every byte that is no part of a well-formed
        // character, as the views count them.
        const auto *p = reinterpret_cast<const uchar *>(bytes.data());
        const qint64 size = bytes.size();
        QString text;
        text.reserve(size);
        qint64 run = 0;
        for (qint64 pos = 0; pos < size;) {
            const int length = CharLengthAt(encoding, p, pos, size);
            if (length == 1 && p[pos] >= 0x80) {
                text += QString::fromUtf8(bytes.sliced(run, pos - run));
                text += QChar(QChar::ReplacementCharacter);
                run = pos + 1;
            }
            pos += length;
        }
        text += QString::fromUtf8(bytes.sliced(run));
        return text;
    }
    }
    return TextOfAnsi(bytes, decoder);
}
