#include "RegexSubject.h"

namespace {
constexpr char16_t HighBytes = 0xF700;
} // namespace

QString RegexSubject(QByteArrayView bytes)
{
    QString subject(bytes.size(), Qt::Uninitialized);
    QChar *out = subject.data();
    for (const char byte : bytes) {
        const auto value = char16_t(static_cast<unsigned char>(byte));
        *out++ = QChar(value < 0x80 ? value : char16_t(HighBytes + value));
    }
    return subject;
}

QByteArray BytesOfRegexSubject(QStringView subject)
{
    QByteArray bytes(subject.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (const QChar c : subject) {
        const char16_t value = c.unicode();
        *out++ = char(value >= HighBytes ? value - HighBytes : value);
    }
    return bytes;
}
