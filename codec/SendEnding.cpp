/*
 * Maps each ending a send can carry to the bytes it appends, its displayed title and its saved
 * key. The checksum endings are computed from the bytes passed in, so those must be the complete
 * payload, before anything is appended. Reading a key back goes through the same list and key
 * function that writing uses, so the two directions cannot drift apart.
 */
#include "SendEnding.h"

#include "Checksums.h"

// EndingOfKey searches this list, so an ending left out of it would be read back from its key as
// None.
QList<SendEnding> AllSendEndings()
{
    return {SendEnding::None, SendEnding::Cr,   SendEnding::Lf,          SendEnding::CrLf,
            SendEnding::Sum8, SendEnding::Xor8, SendEnding::Crc16Modbus, SendEnding::Crc32};
}

QByteArray EndingBytes(SendEnding ending, const QByteArray &bytes)
{
    switch (ending) {
    case SendEnding::None:
        return {};
    case SendEnding::Cr:
        return QByteArrayLiteral("\r");
    case SendEnding::Lf:
        return QByteArrayLiteral("\n");
    case SendEnding::CrLf:
        return QByteArrayLiteral("\r\n");
    case SendEnding::Sum8:
        return QByteArray(1, char(Sum8(bytes)));
    case SendEnding::Xor8:
        return QByteArray(1, char(Xor8(bytes)));
    case SendEnding::Crc16Modbus: {
        const quint16 crc = Crc16Modbus(bytes);
        // For the bytes "123456789" the CRC is 0x4B37, appended as 37 4B.
        const char low[] = {char(crc & 0xFF), char(crc >> 8)};
        return QByteArray(low, sizeof low);
    }
    case SendEnding::Crc32: {
        const quint32 crc = Crc32(bytes);
        // For the bytes "123456789" the CRC is 0xCBF43926, appended as CB F4 39 26.
        const char high[] = {char(crc >> 24), char((crc >> 16) & 0xFF), char((crc >> 8) & 0xFF), char(crc & 0xFF)};
        return QByteArray(high, sizeof high);
    }
    }
    // Reached only by a value outside the enumerators, which appends nothing.
    return {};
}

QString EndingTitle(SendEnding ending)
{
    switch (ending) {
    case SendEnding::None:
        return QStringLiteral("不追加");
    case SendEnding::Cr:
        return QStringLiteral("CR");
    case SendEnding::Lf:
        return QStringLiteral("LF");
    case SendEnding::CrLf:
        return QStringLiteral("CR LF");
    case SendEnding::Sum8:
        return QStringLiteral("累加和（8位）");
    case SendEnding::Xor8:
        return QStringLiteral("异或校验");
    case SendEnding::Crc16Modbus:
        return QStringLiteral("CRC-16/MODBUS（低字节在前）");
    case SendEnding::Crc32:
        return QStringLiteral("CRC-32（高字节在前）");
    }
    return {};
}

QString EndingKey(SendEnding ending)
{
    switch (ending) {
    case SendEnding::None:
        return QStringLiteral("none");
    case SendEnding::Cr:
        return QStringLiteral("cr");
    case SendEnding::Lf:
        return QStringLiteral("lf");
    case SendEnding::CrLf:
        return QStringLiteral("crlf");
    case SendEnding::Sum8:
        return QStringLiteral("sum8");
    case SendEnding::Xor8:
        return QStringLiteral("xor8");
    case SendEnding::Crc16Modbus:
        return QStringLiteral("crc16modbus");
    case SendEnding::Crc32:
        return QStringLiteral("crc32");
    }
    return {};
}

SendEnding EndingOfKey(const QString &key)
{
    for (const SendEnding ending : AllSendEndings())
        if (EndingKey(ending) == key)
            return ending;
    return SendEnding::None;
}
