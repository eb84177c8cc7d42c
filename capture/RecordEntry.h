#pragma once

#include <QtGlobal>

// One record of a capture's record file, as it lies on disk.
struct RecordEntry
{
    qint64 offset;
    qint64 timeUs;
    quint32 size;
    quint32 sourceAndKind; // source << kKindBits | kind
};
constexpr int kKindBits = 3;
static_assert(sizeof(RecordEntry) == 24);
