#pragma once

#include "CaptureSnapshot.h"

#include <QtGlobal>

#include <functional>
#include <string>

// The key-log lines (SSLKEYLOGFILE's format) of a capture's encrypted
// connections, in the order they came, each with its line break: handed to
// take a piece at a time, each piece about pieceSize bytes at most (a line
// is never split), so that memory holds one piece however many
// connections there were. Reads only the records, and the bytes of the
// key-log records; nothing when the snapshot has none. False when the
// snapshot could not be read or take returned false.
bool ReadCaptureKeyLog(const CaptureSnapshot &snapshot, qint64 pieceSize,
                       const std::function<bool(const std::string &lines)> &take);
