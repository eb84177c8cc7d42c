#pragma once

#include "Exceptions.h"

#include <QByteArray>
#include <QString>

struct BadHexPair;

// The run-time library's conversion failure, a bad hex pair read as an
// integer, as the window raises it for the handlers that let it end them
// and reach the default error report.
class EConvertError final : public Exception
{
public:
    using Exception::Exception;
};

// "'<text>' is not a valid integer value".
QString ConvertErrorMessage(const QString &text);

// A bad pair is read as the integer "$" and the pair's two bytes.
QString ConvertErrorMessage(const BadHexPair &bad);

// What a send button sends: every pair of its hex field, however many; a
// bad pair raises EConvertError naming it, and nothing is sent.
QByteArray SendBytesOfHex(const QByteArray &hexText);
