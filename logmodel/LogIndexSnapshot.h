#pragma once

#include "LogLineEntry.h"
#include "ReadAt.h"

#include <QtGlobal>

#include <memory>
#include <vector>

// A log document's line index as it was at one moment
// (LogDocument::indexSnapshot()), to be read on any thread while the log
// goes on: read through a descriptor of its own, so neither appends (which
// only add entries past lineCount()) nor a clear (which removes the file)
// disturb it. The lines not yet written to the file (a block at most) are
// copied into the snapshot. Reading costs a pread a call.
class LogIndexSnapshot final
{
public:
    LogIndexSnapshot() = default;

    qint64 lineCount() const { return m_lineCount; }
    // Entries [first, first + out.size()); false when the file cannot be read.
    bool readLines(qint64 first, std::vector<LogLineEntry> &out) const;

private:
    friend class LogDocument;

    ReadDescriptor m_index;
    qint64 m_fileLines = 0; // lines in the file; the rest are in m_tail
    std::vector<LogLineEntry> m_tail;
    qint64 m_lineCount = 0;
};
