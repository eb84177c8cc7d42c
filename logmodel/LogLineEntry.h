#pragma once

#include <QtGlobal>

// One line of a log document's index, as it lies in the index file.
struct LogLineEntry
{
    static constexpr quint32 kHex = 1;
    static constexpr quint32 kFirst = 2;
    static constexpr quint32 kSent = 4;
    static constexpr int kRecordShift = 3;

    qint64 begin; // offset of the line's first byte in the capture
    quint32 size; // bytes, without the line break
    // hex, first line of its record, bytes sent rather than received, and
    // the low bits of the record's number, which tell it from the empty
    // records at the same offset
    quint32 flags;

    bool isHex() const { return flags & kHex; }
    bool isFirstOfRecord() const { return flags & kFirst; }
    bool isSent() const { return flags & kSent; }
    quint32 recordBits() const { return flags >> kRecordShift; }
};
static_assert(sizeof(LogLineEntry) == 16);
