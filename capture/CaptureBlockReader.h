#pragma once

#include "CaptureSnapshot.h"

#include <QtGlobal>

#include <vector>

// Reads a snapshot's bytes a large block at a time and serves the pieces
// asked for from the block in hand, so a thread walking the capture front
// to back makes one read a block. Costs a copy of the block on a miss.
class CaptureBlockReader final
{
public:
    CaptureBlockReader(const CaptureSnapshot &snapshot, qint64 blockSize) : m_snapshot(snapshot), m_blockSize(blockSize)
    {
    }

    // Bytes [offset, offset + size) of the capture, read with the block from
    // offset on when they are not in hand (a piece larger than a block is
    // read whole); valid until the next call. Null when they cannot be read.
    const char *bytes(qint64 offset, qint64 size);

private:
    const CaptureSnapshot &m_snapshot;
    const qint64 m_blockSize;
    // Keeps its memory from block to block.
    std::vector<char> m_block;
    qint64 m_start = 0;
};
