/*
 * Gathers what an export needs from a capture into one request, filling the five by-id lists in
 * step so that a source's id is its index in each.
 */
#include "PcapngExportRequest.h"

PcapngExportRequest PcapngExportRequest::of(const Capture &capture, const QString &path)
{
    PcapngExportRequest request;
    request.path = path;
    request.capture = capture.snapshot();
    request.connectionsOpenedHere = capture.connectionsOpenedHere();
    request.connections = capture.connectionEvents();
    // Ids are given out one after another from 1, each to a text that is
    // never empty; 0 is none.
    request.peers.append(QString());
    request.locals.append(QString());
    request.transports.push_back(Capture::Transport::Tcp);
    request.openedHere.push_back(request.connectionsOpenedHere);
    request.wireSources.push_back(false);
    // The first id with an empty text ends the loop, so ids must have no gap: a source after one
    // would be left out of the lists.
    for (quint32 id = 1;; ++id) {
        QString peer = capture.sourceText(id);
        if (peer.isEmpty())
            break;
        request.peers.append(std::move(peer));
        request.locals.append(capture.sourceLocalText(id));
        request.transports.push_back(capture.sourceTransport(id));
        request.openedHere.push_back(capture.openedHere(id));
        request.wireSources.push_back(capture.sourceCarriesWire(id));
    }
    return request;
}
