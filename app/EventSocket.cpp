#include "EventSocket.h"

#include "AnsiText.h"
#include "CustomWinSocket.h"

EventSocket::EventSocket(TCustomWinSocket *socket, const ConnectionEvent &event, const QByteArray &chunk)
    : m_socket(socket), m_event(event), m_chunk(chunk)
{
}

QByteArray EventSocket::ReceiveBytes()
{
    return std::exchange(m_chunk, QByteArray());
}

QString EventSocket::ReceiveText()
{
    return TextOfAnsi(ReceiveBytes());
}

qint64 EventSocket::SendBytes(const QByteArray &bytes)
{
    return m_socket ? m_socket->SendBytes(bytes) : -1;
}

bool EventSocket::Connected() const
{
    return m_socket && m_socket->Connected();
}
