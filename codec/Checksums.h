#pragma once

#include <QByteArray>

// The checksums a device's frame commonly ends with, over every byte given.
quint8 Sum8(const QByteArray &bytes); // the bytes' sum, modulo 256
quint8 Xor8(const QByteArray &bytes); // the bytes XORed together
quint16 Crc16Modbus(const QByteArray &bytes); // poly 0x8005 reflected, init 0xFFFF
quint32 Crc32(const QByteArray &bytes); // the zlib/Ethernet CRC-32
