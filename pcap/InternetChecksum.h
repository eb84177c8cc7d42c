#pragma once

#include <QtGlobal>

// The ones' complement sum of IP and TCP headers (RFC 1071), over pieces
// added one after another as if they were one run of bytes; every piece but
// the last must be of an even size. Sums eight bytes a step, so a segment's
// payload costs about what reading it does.
class InternetChecksum final
{
public:
    void add(const void *data, qint64 size);
    // The checksum, to be written big-endian like every field of the headers.
    quint16 value() const;

private:
    // The bytes summed as little-endian words: the sum of the network-order
    // words byte-swapped, which value() swaps back.
    quint64 m_sum = 0;
};
