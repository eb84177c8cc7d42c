/*
 * Turns a socket error into two log lines, stamped with the current time; the second is written
 * even when detail is empty.
 */
#include "SocketErrorEntry.h"

#include "AnsiText.h"
#include "LogView.h"
#include "RtlConvert.h"

void AppendSocketErrorEntry(LogView &log, int errorCode, const QString &detail)
{
    const QString entry = QStringLiteral("Socket Error Info:Time=%1;Code=%2")
                              .arg(SocketErrorTimeText(QDateTime::currentDateTime()), IntToStr(errorCode));
    log.appendLine(AnsiOfText(entry));
    log.appendLine(QByteArrayLiteral(" ") + AnsiOfText(detail));
}
