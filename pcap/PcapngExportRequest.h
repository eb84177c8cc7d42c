#pragma once

#include "CaptureSnapshot.h"

#include <QString>
#include <QStringList>

// What an export writes, taken from a capture at the moment it starts:
// every chunk received and sent, of every source.
struct PcapngExportRequest
{
    QString path;
    CaptureSnapshot capture;
    // By source id: the peer's "address:port" and the connection's own end.
    QStringList peers;
    QStringList locals;
    // Whether this end opened the connections (the client page's) rather
    // than their peers.
    bool connectionsOpenedHere = false;

    static PcapngExportRequest of(const Capture &capture, const QString &path);
};
