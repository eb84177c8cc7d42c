#pragma once

#include "CaptureSnapshot.h"
#include "ExportOutcome.h"
#include "FileJob.h"
#include "WriteFaults.h"

#include <QString>

#include <functional>

using KeyLogSaveOutcome = ExportOutcome;

// Writes a capture's key log alone (its encrypted connections' secrets,
// SSLKEYLOGFILE's lines, as ReadCaptureKeyLog gives them) to a file that
// Wireshark and its kin are told of, on a thread of its own. Like a save,
// the file appears under its name only once it is complete; only its owner
// may read it.
class KeyLogSaveJob final : public FileJob<KeyLogSaveOutcome>
{
public:
    using Outcome = KeyLogSaveOutcome;

    // finished runs on the job's thread when it ends, however it ends.
    KeyLogSaveJob(QString path, CaptureSnapshot capture, WriteFaults faults, std::function<void()> finished);
    // Cancels and waits for the thread.
    ~KeyLogSaveJob();

    const QString &path() const { return m_path; }

private:
    Outcome writeFile();

    QString m_path;
    CaptureSnapshot m_capture;
    WriteFaults m_faults;
};
