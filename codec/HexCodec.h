#pragma once

#include <QByteArray>

// The upper-case hex digit of a value's low four bits.
inline char HexDigit(uint nibble)
{
    return "0123456789ABCDEF"[nibble & 0xF];
}

// Hex text: two upper-case hex digits a byte, no prefix or separator.
QByteArray HexOfBytes(const QByteArray &bytes);

// Reads hex text pair by pair from its start; an odd last byte belongs to no
// pair and is never examined. Any pair that is not two hex digits (either
// case) fails with EConvertError "'$<pair>' is not a valid integer value",
// and no bytes are given at all.
QByteArray BytesOfHex(const QByteArray &hexText);

// What a send button sends: every pair of the field, however many.
QByteArray SendBytesOfHex(const QByteArray &hexText);

// What a text field receives from its hex field: one byte a pair, zero
// bytes included.
QByteArray TextBytesOfHex(const QByteArray &hexText);
