#pragma once

#include "LogView.h"

#include <QByteArray>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

// Saves the view (the selection, or all of it) and gives the file's bytes;
// "(not saved)" when the save failed or did not end.
inline QByteArray saved(LogView &view, LogSaveRequest::Content content)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    QSignalSpy finished(view.logSave(), &LogSave::finished);
    view.saveTo(path, content);
    if (!finished.wait(10000) || !finished.first().first().toBool())
        return "(not saved)";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(not saved)";
    return file.readAll();
}
