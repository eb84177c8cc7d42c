#pragma once

#include <QtGlobal>

#include <string>

// The blocks of a pcapng file (draft-ietf-opsawg-pcapng), little-endian,
// appended to a buffer: one section of one interface whose packets are raw
// IPv4 or IPv6 packets with timestamps in microseconds. Every block is a
// multiple of four bytes long and gives its length at both ends.
namespace PcapngBlocks {

// LINKTYPE_RAW: each packet begins with its IPv4 or IPv6 header.
constexpr quint16 kLinkTypeRaw = 101;
// The largest packet a reader is told to expect.
constexpr quint32 kSnapLength = 262144;

// Secrets of the TLS key log (SSLKEYLOGFILE's lines): "TLSK".
constexpr quint32 kSecretsTlsKeyLog = 0x544C534B;

// The section header, naming application as the program that wrote it,
// and the description of interface 0.
void appendFileHeader(std::string &out, const char *application);
// A packet of interface 0 that arrived at timeUs (microseconds since the
// epoch), whole: its headers, then payload.
void appendPacket(std::string &out, qint64 timeUs, const char *headers, qint64 headersSize, const char *payload,
                  qint64 payloadSize);

// A Decryption Secrets Block: secrets of the kind secretsType, which the
// reader applies to the packets that follow it.
void appendDecryptionSecrets(std::string &out, quint32 secretsType, const char *secrets, qint64 size);

} // namespace PcapngBlocks
