#pragma once

#include "ErrorEvent.h"

#include <QMetaType>
#include <QString>

// What one errno means to the socket layer. Every system call's failure is
// sorted here, so that each caller only acts on the verdict.
enum class SocketErrno {
    Interrupted, // EINTR: make the same call again
    WouldBlock, // EAGAIN / EWOULDBLOCK: nothing to do now, wait for readiness
    InProgress, // EINPROGRESS (connect): the attempt goes on, the outcome comes later
    PeerGone, // accept: the pending client left before it was taken; skip it
    OutOfDescriptors, // EMFILE / ENFILE
    Failed, // anything else: the operation failed with this code
};

SocketErrno ClassifySocketErrno(int code);

// The code the error event carries when the address to connect to is empty.
constexpr int kEmptyAddressCode = 1110;

// The code the error event carries when a send is refused because the
// connection already holds as much queued as it may (the Windows Sockets
// code for "no buffer space").
constexpr int kSendQueueFullCode = 10055;

// "Windows socket error: <text> (<code>), on API '<api>'", the text being the
// system's description of the code, or ours for the codes of our own; a
// code below 0 is the resolver's (an EAI_* value) and has its description.
QString SocketErrorMessage(int code, const char *api);

// The system call that an error event of this kind names in its message.
const char *SocketErrorApi(TErrorEvent kind);

/* A failure of the socket layer, as a value: what failed, the system's code
   and the text that reports it. The layer never throws; it hands these to
   the component's owner (the error event) or returns them from the call
   that failed, and the application decides what to show. */
struct SocketError
{
    TErrorEvent event = eeGeneral;
    int code = 0; // an errno, or one of the codes of our own above
    const char *api = ""; // the system call named in the text
    QString text; // the report's whole text
    // What the code alone does not say, for the log beside it: for a name
    // that did not resolve, the name and the resolver's text. Empty for the
    // system's socket errors.
    QString detail;

    // An error of this kind with its message ("Windows socket error: ...").
    static SocketError of(TErrorEvent event, int code);
    // A system call that failed outside any connection's events.
    static SocketError ofCall(int code, const char *api);
    // No socket, or no epoll instance, could be made.
    static SocketError cannotCreateSocket(int code);
    // The listening socket itself has failed.
    static SocketError asynchronous(int code);
    // name could not be looked up: the resolver's code (below 0) and text.
    static SocketError lookupFailed(const QString &name, int code, const QString &resolverText);
};

Q_DECLARE_METATYPE(SocketError)
