#include "PcapngBlocks.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr quint32 kSectionHeaderBlock = 0x0A0D0D0A;
constexpr quint32 kInterfaceDescriptionBlock = 0x00000001;
constexpr quint32 kEnhancedPacketBlock = 0x00000006;
constexpr quint32 kDecryptionSecretsBlock = 0x0000000A;
constexpr quint32 kByteOrderMagic = 0x1A2B3C4D;
constexpr quint16 kOptionEnd = 0;
constexpr quint16 kOptionUserApplication = 4; // shb_userappl
constexpr quint16 kOptionTimestampResolution = 9; // if_tsresol
constexpr quint8 kMicroseconds = 6; // ten to the minus sixth

qint64 padded(qint64 size)
{
    return (size + 3) & ~qint64(3);
}

void append16(std::string &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

void append32(std::string &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

void appendPadding(std::string &out, qint64 size)
{
    out.append(size_t(padded(size) - size), '\0');
}

// An option: its code, its length, its value padded to four bytes.
void appendOption(std::string &out, quint16 code, const char *value, qint64 size)
{
    append16(out, code);
    append16(out, quint16(size));
    out.append(value, size_t(size));
    appendPadding(out, size);
}

void appendEndOfOptions(std::string &out)
{
    append16(out, kOptionEnd);
    append16(out, 0);
}

// The block's total length, at its second word and at its end.
void closeBlock(std::string &out, size_t start)
{
    const auto length = quint32(out.size() + 4 - start);
    qToLittleEndian(length, out.data() + start + 4);
    append32(out, length);
}

} // namespace

void PcapngBlocks::appendFileHeader(std::string &out, const char *application)
{
    size_t start = out.size();
    append32(out, kSectionHeaderBlock);
    append32(out, 0);
    append32(out, kByteOrderMagic);
    append16(out, 1); // version 1.0
    append16(out, 0);
    // The section's length is not known while it is written.
    append32(out, 0xFFFFFFFFu);
    append32(out, 0xFFFFFFFFu);
    appendOption(out, kOptionUserApplication, application, qint64(std::strlen(application)));
    appendEndOfOptions(out);
    closeBlock(out, start);

    start = out.size();
    append32(out, kInterfaceDescriptionBlock);
    append32(out, 0);
    append16(out, kLinkTypeRaw);
    append16(out, 0);
    append32(out, kSnapLength);
    const char resolution = char(kMicroseconds);
    appendOption(out, kOptionTimestampResolution, &resolution, 1);
    appendEndOfOptions(out);
    closeBlock(out, start);
}

void PcapngBlocks::appendPacket(std::string &out, qint64 timeUs, const char *headers, qint64 headersSize,
                                const char *payload, qint64 payloadSize)
{
    const qint64 packetSize = headersSize + payloadSize;
    const auto time = quint64(timeUs);
    const size_t start = out.size();
    append32(out, kEnhancedPacketBlock);
    append32(out, 0);
    append32(out, 0); // interface 0
    append32(out, quint32(time >> 32));
    append32(out, quint32(time));
    append32(out, quint32(packetSize)); // captured
    append32(out, quint32(packetSize)); // on the wire
    out.append(headers, size_t(headersSize));
    if (payloadSize > 0)
        out.append(payload, size_t(payloadSize));
    appendPadding(out, packetSize);
    closeBlock(out, start);
}

void PcapngBlocks::appendDecryptionSecrets(std::string &out, quint32 secretsType, const char *secrets, qint64 size)
{
    const size_t start = out.size();
    append32(out, kDecryptionSecretsBlock);
    append32(out, 0);
    append32(out, secretsType);
    append32(out, quint32(size));
    out.append(secrets, size_t(size));
    appendPadding(out, size);
    closeBlock(out, start);
}
