#pragma once

class LogView;

// Writes a socket error entry into a page's text log: the time and the
// error code, then a line holding one blank.
void AppendSocketErrorEntry(LogView &log, int errorCode);
