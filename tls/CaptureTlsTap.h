#pragma once

#include "TlsWireTap.h"

#include <functional>

class Capture;

// The capture's source of a connection, found once, at its first record.
using TlsSourceFinder = std::function<quint32(const TlsTransport &transport)>;
// Whether the records are kept now: asked at each read and write, as the
// page asks whether it keeps the decrypted bytes.
using TlsRecordsKept = std::function<bool()>;

/* The taps that keep each TLS connection's records and secrets in a page's
   capture, beside the decrypted bytes the page logs: the records as
   WireReceived and WireSent, each key-log line as a KeyLog record, all
   under the connection's source (found by findSource; by default the
   source of its peer's and its own address and port, as the page names
   it). The connection's making is noted at its first record, before its
   handshake, which the page hears of only when it is over; a connection
   whose handshake failed or never ended, which the page never hears of,
   is noted ended when its transport goes. Like the page's chunks, nothing is kept while
   the capture has stopped logging, nor the records while recordsKept (by
   default always) says no. Costs a record's append for every read and
   write of the connection's descriptor that is kept. */
TlsWireTapMaker CaptureTlsTaps(Capture *capture, TlsSourceFinder findSource = {}, TlsRecordsKept recordsKept = {});
