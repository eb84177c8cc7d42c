#include "InternetChecksum.h"

#include <QtEndian>

#include <cstring>

namespace {

// Adds with the carry brought round, as ones' complement addition does.
quint64 addCarried(quint64 sum, quint64 value)
{
    sum += value;
    return sum + (sum < value ? 1 : 0);
}

} // namespace

void InternetChecksum::add(const void *data, qint64 size)
{
    const auto *bytes = static_cast<const uchar *>(data);
    quint64 sum = m_sum;
    for (; size >= 8; bytes += 8, size -= 8) {
        quint64 word;
        std::memcpy(&word, bytes, sizeof word);
        sum = addCarried(sum, qFromLittleEndian(word));
    }
    for (; size >= 2; bytes += 2, size -= 2)
        sum = addCarried(sum, quint64(bytes[0]) | quint64(bytes[1]) << 8);
    // An odd last byte is the high byte of a word whose low byte is zero.
    if (size == 1)
        sum = addCarried(sum, bytes[0]);
    m_sum = sum;
}

quint16 InternetChecksum::value() const
{
    quint64 sum = (m_sum & 0xFFFFFFFFu) + (m_sum >> 32);
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const auto littleEndianSum = quint16(sum);
    return quint16(~qbswap(littleEndianSum));
}
