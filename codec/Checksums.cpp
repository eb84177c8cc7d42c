/*
 * Four checksums, each computed in one pass over the bytes with its running value in a local; the
 * only state that outlives a call is the CRC-32 table, built on first use.
 */
#include "Checksums.h"

#include <array>

quint8 Sum8(const QByteArray &bytes)
{
    quint8 sum = 0;
    for (const char byte : bytes)
        sum = quint8(sum + quint8(byte));
    return sum;
}

quint8 Xor8(const QByteArray &bytes)
{
    quint8 value = 0;
    for (const char byte : bytes)
        value ^= quint8(byte);
    return value;
}

quint16 Crc16Modbus(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (const char byte : bytes) {
        // char may be signed: without the cast a byte of 0x80 would be sign-extended to 0xFF80 and
        // disturb the high half of crc as well.
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

quint32 Crc32(const QByteArray &bytes)
{
    // A table of the 256 byte steps: a large file's sum is a table look-up a byte.
    static const auto table = [] {
        std::array<quint32, 256> steps{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            steps[n] = c;
        }
        return steps;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}
