#pragma once

#include "Capture.h"
#include "ReadAt.h"

#include <QByteArray>

#include <deque>
#include <memory>
#include <vector>

// A capture as it was at one moment (Capture::snapshot()), to be read on
// any thread while the capture goes on: its records and their bytes, read
// from files of its own opening, so neither appends nor a clear (which
// removes the files) disturb it. Bytes the writer had not written yet are
// held as shared chunks. Reading costs a pread a call; nothing is mapped,
// so a reader's memory is what it reads into.
class CaptureSnapshot final
{
public:
    CaptureSnapshot() = default;

    qint64 recordCount() const { return m_recordCount; }
    // Bytes of all records.
    qint64 size() const { return m_size; }
    // Records of kind KeyLog among them.
    qint64 keyLogLineCount() const { return m_keyLogLines; }

    // Records [first, first + out.size()); false when the file cannot be read.
    bool readRecords(qint64 first, std::vector<Capture::Record> &out) const;
    // Bytes [offset, offset + size) into out; false when they cannot be read.
    bool readBytes(qint64 offset, qint64 size, char *out) const;
    // The first record that ends after offset (holds it, or the first
    // after it); recordCount() if none. A binary search of the records.
    qint64 recordAtOffset(qint64 offset) const;

private:
    friend class Capture;
    struct Pending
    {
        qint64 offset;
        QByteArray bytes;
    };

    ReadDescriptor m_data;
    ReadDescriptor m_records;
    qint64 m_recordCount = 0;
    qint64 m_size = 0;
    qint64 m_keyLogLines = 0;
    // Records before this index are in the record file, the rest here.
    qint64 m_fileRecords = 0;
    std::vector<Capture::Record> m_memoryRecords;
    // Bytes before this offset are in the data file, the rest in m_pending.
    qint64 m_written = 0;
    std::deque<Pending> m_pending;
};
