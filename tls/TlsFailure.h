#pragma once

#include "TlsSettings.h"

#include <QString>

// A setting or file (subject) that the library could not use: what failed,
// with the reason OpenSSL's error queue ends with in the library's own
// words ("无法读取证书：no start line") when there is one; the queue emptied.
TlsSettingsError TlsLibraryError(const QString &subject, const QString &what);

// What a failed TLS call left behind, as the transport gathered it.
struct TlsFailureFacts
{
    unsigned long libraryError = 0; // the last of OpenSSL's error queue
    long verifyResult = 0; // X509_V_OK unless our check of the peer failed
    int alertReceived = -1; // the last alert from the peer (not close_notify)
    bool certificateRequested = false; // asked for a certificate we did not have
    bool handshaking = true;
    bool renegotiationRefused = false; // the peer asked to renegotiate
    bool peerEnded = false; // the descriptor reached its end
    int systemError = 0; // the errno a read or write of the descriptor met
};

// The failure as the connection reports it: its errno code and its
// detail in words, Chinese with the library's own reason.
struct TlsFailure
{
    int code = 0;
    QString detail;
};
TlsFailure DescribeTlsFailure(const TlsFailureFacts &facts);
