#pragma once

#include <QString>

class LogView;

// Writes a socket error entry into a page's text log: the time and the
// error code, then a line holding one blank, followed by detail when the
// code alone does not say what failed (a name that did not resolve).
void AppendSocketErrorEntry(LogView &log, int errorCode, const QString &detail = QString());
