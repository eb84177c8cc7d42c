#pragma once

#include "Expected.h"

#include <QByteArray>
#include <QString>

// What is wrong with hex typed by hand: the characters at fault and the
// position of the first of them (counting characters from 0).
struct BadHexEntry
{
    enum class Fault {
        // A hex digit with no second one: the text's last, or one a blank
        // parts from the next.
        LoneDigit,
        // Two characters that are not both hex digits, or one that is none
        // and stands alone.
        NotHex
    };
    Fault fault = Fault::NotHex;
    QString characters;
    qsizetype position = 0;
};

// Hex as typed by hand (a send tool's preset or rule, a find bar's
// pattern): pairs of hex digits, either case, with blanks (any white
// space) between pairs but never inside one. Gives the bytes, none for
// blanks alone; or, at the first pair that is wrong, what is wrong with it.
Expected<QByteArray, BadHexEntry> BytesOfHexWithBlanks(const QString &text);

// Hex as it is copied from elsewhere and pasted: what
// BytesOfHexWithBlanks reads, where commas part bytes as blanks do, a byte
// or a run of them may carry a "0x" prefix, and a line may start with the
// label a HEX log's lines are copied with (the direction mark 收 or 发, the
// time "12:34:56.789", the source "127.0.0.1:5000" or "[::1]:5000", in that
// order, each there or not). What is wrong is told at its place in text.
Expected<QByteArray, BadHexEntry> BytesOfPastedHex(const QString &text);
