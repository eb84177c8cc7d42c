/*
 * Walks the list once under one shared deadline, going from direct to queued sends when it
 * expires.
 */
#include "SendToEach.h"

#include "CustomWinSocket.h"

#include <QDeadlineTimer>

void SendToEach(const QList<QPointer<TCustomWinSocket>> &connections, const QByteArray &bytes)
{
    const QDeadlineTimer direct(DirectSendMs);
    for (const QPointer<TCustomWinSocket> &socket : connections) {
        if (!socket || !socket->Connected())
            continue;
        // Tested only between connections, so a send under way is never cut short.
        if (direct.hasExpired())
            socket->SendBytesLater(bytes);
        else
            socket->SendBytes(bytes);
    }
}
