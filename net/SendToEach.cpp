/*
 * Passes one block to many connections, with a single deadline for the whole loop deciding whether
 * each sends now or queues.
 */
#include "SendToEach.h"

#include "CustomWinSocket.h"

#include <QDeadlineTimer>

void SendToEach(const QList<QPointer<TCustomWinSocket>> &connections, const QByteArray &bytes,
                const std::function<void(TCustomWinSocket &)> &handedOver)
{
    const QDeadlineTimer direct(DirectSendMs);
    for (const QPointer<TCustomWinSocket> &socket : connections) {
        if (!socket || !socket->Connected())
            continue;
        // Checked only between connections: a send begun at 9 ms still runs to its end.
        const qint64 taken = direct.hasExpired() ? socket->SendBytesLater(bytes) : socket->SendBytes(bytes);
        // A failed send's handlers may have closed it, but not destroyed it.
        if (taken >= 0 && handedOver && socket)
            handedOver(*socket);
    }
}
