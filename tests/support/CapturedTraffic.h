#pragma once

#include "Capture.h"

#include <QByteArray>
#include <QString>

// What a capture holds of one kind from or to one peer ("address:port"),
// the chunks put together in order; every peer's when peer is empty.
inline QByteArray capturedBytes(const Capture &capture, Capture::Kind kind, const QString &peer = QString())
{
    QByteArray bytes;
    for (qint64 index = 0; index < capture.recordCount(); ++index) {
        const Capture::Record record = capture.record(index);
        if (record.kind == kind && (peer.isEmpty() || capture.sourceText(record.source) == peer))
            bytes += capture.bytes(record.offset, record.size).toByteArray();
    }
    return bytes;
}
