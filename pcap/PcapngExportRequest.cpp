#include "PcapngExportRequest.h"

PcapngExportRequest PcapngExportRequest::of(const Capture &capture, const QString &path)
{
    PcapngExportRequest request;
    request.path = path;
    request.capture = capture.snapshot();
    request.connectionsOpenedHere = capture.connectionsOpenedHere();
    // Ids are given out one after another from 1, each to a text that is
    // never empty; 0 is none.
    request.peers.append(QString());
    request.locals.append(QString());
    for (quint32 id = 1;; ++id) {
        QString peer = capture.sourceText(id);
        if (peer.isEmpty())
            break;
        request.peers.append(std::move(peer));
        request.locals.append(capture.sourceLocalText(id));
    }
    return request;
}
