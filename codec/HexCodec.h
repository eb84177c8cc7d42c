#pragma once

#include "Expected.h"

#include <QByteArray>

// The upper-case hex digit of a value's low four bits.
inline char HexDigit(uint nibble)
{
    return "0123456789ABCDEF"[nibble & 0xF];
}

// Hex text: two upper-case hex digits a byte, no prefix or separator.
QByteArray HexOfBytes(const QByteArray &bytes);

// The first pair of hex text that is not two hex digits: its two bytes as
// they are, and the position of its first byte (counting from 0).
struct BadHexPair
{
    QByteArray pair;
    qsizetype position = 0;
};

// Reads hex text pair by pair from its start; an odd last byte belongs to no
// pair and is never examined. Gives one byte a pair, zero bytes included,
// however many pairs; or, at the first pair that is not two hex digits
// (either case), that pair and no bytes at all. What a send button sends,
// and what a text field receives from its hex field.
Expected<QByteArray, BadHexPair> BytesOfHex(const QByteArray &hexText);
