#pragma once

// How a job that writes a file of its own from a capture (a pcapng export,
// a key log) ended, or that it is still running.
enum class ExportOutcome {
    Running,
    Exported,
    Cancelled,
    OpenFailed,
    WriteFailed,
    ReadFailed
};
