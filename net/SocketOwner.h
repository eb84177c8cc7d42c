#pragma once

#include "ErrorEvent.h"

class TCustomWinSocket;

// The component that holds a connection and raises its events: the
// connection reports here, the component turns each report into its signal.
class SocketOwner
{
public:
    // An outgoing attempt has succeeded.
    virtual void socketConnected(TCustomWinSocket *socket) = 0;
    virtual void socketRead(TCustomWinSocket *socket) = 0;
    virtual void socketError(TCustomWinSocket *socket, TErrorEvent event, int &code) = 0;
    // The connection has been closed; the owner raises the disconnect event.
    virtual void socketDisconnected(TCustomWinSocket *socket) = 0;
    // An outgoing attempt has failed and its socket is closed, without a
    // disconnect event.
    virtual void socketAttemptFailed(TCustomWinSocket *socket) = 0;
    // The connection is being destroyed: the owner forgets it.
    virtual void socketReleased(TCustomWinSocket *socket) = 0;

protected:
    ~SocketOwner() = default;
};
