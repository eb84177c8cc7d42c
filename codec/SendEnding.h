#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What a send tool appends to each send: a line end, or a checksum of the
// bytes. CRC-16/MODBUS goes low byte first, as Modbus sends it; CRC-32 goes
// high byte first, so that it reads as its published value.
enum class SendEnding {
    None,
    Cr,
    Lf,
    CrLf,
    Sum8,
    Xor8,
    Crc16Modbus,
    Crc32
};

QList<SendEnding> AllSendEndings();
// The bytes appended to bytes.
QByteArray EndingBytes(SendEnding ending, const QByteArray &bytes);
// Its name in the lists, and its key in the saved files.
QString EndingTitle(SendEnding ending);
QString EndingKey(SendEnding ending);
// None for a key that names none.
SendEnding EndingOfKey(const QString &key);
