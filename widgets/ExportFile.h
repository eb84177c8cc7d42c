#pragma once

#include <QString>

class QWidget;

// What the exports of a log view share: asking for the file to write, and
// the box that says why none was written.

// The file an export is to write, asked in Qt's own dialog in Chinese,
// offering name in the documents folder, with suffix added to a name typed
// without one; empty when the user declined.
QString AskExportPath(QWidget *parent, const QString &title, const QString &name, const QString &filters,
                      const QString &suffix);

enum class ExportFailure {
    Cancelled,
    OpenFailed,
    WriteFailed,
    ReadFailed
};
// Says in a box why the export to path wrote no file; code is the errno
// code of a failed open or write.
void ShowExportFailure(ExportFailure failure, int code, const QString &path, const QString &title);

// An export job's outcome (its Outcome names Exported, Cancelled,
// OpenFailed, WriteFailed and ReadFailed): the box of a failure; whether
// the file was written.
template<typename Outcome>
bool TellExportOutcome(Outcome outcome, int code, const QString &path, const QString &title)
{
    if (outcome == Outcome::Cancelled)
        ShowExportFailure(ExportFailure::Cancelled, code, path, title);
    else if (outcome == Outcome::OpenFailed)
        ShowExportFailure(ExportFailure::OpenFailed, code, path, title);
    else if (outcome == Outcome::WriteFailed)
        ShowExportFailure(ExportFailure::WriteFailed, code, path, title);
    else if (outcome == Outcome::ReadFailed)
        ShowExportFailure(ExportFailure::ReadFailed, code, path, title);
    return outcome == Outcome::Exported;
}
