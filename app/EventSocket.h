#pragma once

#include "ConnectionEvent.h"

#include <QByteArray>
#include <QString>

class TCustomWinSocket;

/* The connection of a socket event as the window's handlers take it: the
   values the event carried, read by the names the handlers use, and sends
   handed on to the connection. ReceiveBytes and its kin hand over the chunk
   the read event brought, every byte that was waiting, once: a second
   receive in the same event finds nothing waiting, as a second receive
   from the system would. A send that fails raises the error event and then
   the disconnect event inside the call, as the connection's own does. Made
   on the stack for one event; it holds the chunk shared, never copied. */
class EventSocket final
{
public:
    EventSocket(TCustomWinSocket *socket, const ConnectionEvent &event, const QByteArray &chunk = QByteArray());
    EventSocket(const EventSocket &) = delete;
    EventSocket &operator=(const EventSocket &) = delete;

    // The chunk, then empty.
    QByteArray ReceiveBytes();
    // The chunk as text in the system's code page, then empty.
    QString ReceiveText();
    // How many bytes ReceiveBytes would give now.
    int ReceiveLength() const { return int(m_chunk.size()); }

    // The peer's address as text, without the port ("192.168.1.20"), and its port.
    QString RemoteAddress() const { return m_event.peer.hostText(); }
    quint16 RemotePort() const { return m_event.peer.port(); }
    // The server's accept number of the connection; 0 on a client's.
    quint64 AcceptNumber() const { return m_event.id; }
    // Everything the event carried.
    const ConnectionEvent &Event() const { return m_event; }

    // Hands the bytes to the connection: count, or -1 when it is closed or
    // the send failed (its error event and disconnect event have run).
    qint64 SendBytes(const QByteArray &bytes);
    // Whether the connection is still up: a send or a receive that failed
    // inside the event has closed it.
    bool Connected() const;

private:
    TCustomWinSocket *m_socket; // held by its handler scope while the event runs
    const ConnectionEvent &m_event;
    QByteArray m_chunk; // what is still to be received
};

// What a component's connect or disconnect event is bound to: the page's
// handler, given the event's connection through the adapter.
template<typename Page>
auto AdaptedEvent(Page *page, void (Page::*handler)(EventSocket *))
{
    return [page, handler](TCustomWinSocket *connection, const ConnectionEvent &event) {
        EventSocket socket(connection, event);
        (page->*handler)(&socket);
    };
}

// The same for a read event, whose chunk the adapter hands over.
template<typename Page>
auto AdaptedRead(Page *page, void (Page::*handler)(EventSocket *))
{
    return [page, handler](TCustomWinSocket *connection, const QByteArray &chunk, const ConnectionEvent &event) {
        EventSocket socket(connection, event, chunk);
        (page->*handler)(&socket);
    };
}
