#pragma once

#include "CaptureSnapshot.h"

#include <QString>
#include <QStringList>

#include <vector>

// What an export writes, taken from a capture at the moment it starts:
// every chunk received and sent, of every source (an encrypted
// connection's as its records crossed, with the secrets that decrypt
// them), and each connection's making and end.
struct PcapngExportRequest
{
    QString path;
    CaptureSnapshot capture;
    // By source id: the peer's "address:port" and the connection's own end.
    QStringList peers;
    QStringList locals;
    std::vector<Capture::Transport> transports;
    // Whether a source's connection is encrypted: its wire records are
    // its stream, and the capture's key log decrypts them.
    std::vector<bool> wireSources;
    std::vector<Capture::ConnectionEvent> connections;
    // Whether this end opened the connections (the client page's) rather
    // than their peers.
    bool connectionsOpenedHere = false;
    // By source id: whether this end opened that source's connection.
    std::vector<bool> openedHere;

    static PcapngExportRequest of(const Capture &capture, const QString &path);
};
