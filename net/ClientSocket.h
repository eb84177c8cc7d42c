#pragma once

#include "ErrorEvent.h"
#include "SocketError.h"
#include "SocketOwner.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class SocketLoop;
class TCustomWinSocket;

// One outgoing TCP connection to a dotted IPv4 address. Attempts and the
// connection run on the thread's event loop without blocking; their outcome
// comes as the signals.
class TClientSocket final : public QObject, private SocketOwner
{
    Q_OBJECT
    Q_DISABLE_COPY(TClientSocket)

public:
    explicit TClientSocket(QObject *parent = nullptr);
    ~TClientSocket() override;

    // Read with inet_addr at each attempt, no name lookup: text it rejects
    // gives 255.255.255.255, and an empty text fails the attempt (code 1110).
    QString Address() const { return m_address; }
    void setAddress(const QString &address) { m_address = address; }

    // Stored unchanged; the attempt uses its low 16 bits.
    int Port() const { return m_port; }
    void setPort(int port) { m_port = port; }

    // True from just before the connect event to just before the disconnect event.
    bool Active() const { return m_active; }
    // An attempt has been started and has neither succeeded nor failed.
    bool Connecting() const { return m_current && !m_active; }

    // true while not Active: starts a new attempt in place of any pending one
    // and returns at once; an attempt that cannot start (no socket, or
    // connect() refused at once, after the disconnect event) returns its
    // failure. false: closes the connection, raising the disconnect event
    // inside the call, or drops a pending attempt silently.
    std::optional<SocketError> setActive(bool active);

    // While paused, the connection does not read from its peer: for a
    // consumer of the read events that has fallen behind.
    void setReadingPaused(bool paused);
    bool ReadingPaused() const { return m_readingPaused; }

    // The current connection or attempt, or nullptr.
    TCustomWinSocket *Socket() const { return m_current; }

signals:
    void Connect(TCustomWinSocket *Socket);
    void Disconnect(TCustomWinSocket *Socket);
    void Read(TCustomWinSocket *Socket);
    // The handlers of these signals must not throw (see TServerSocket).
    void Error(TCustomWinSocket *Socket, const SocketError &Error);

private:
    std::optional<SocketError> start();
    void dropAttempt();

    void socketConnected(TCustomWinSocket *socket) override;
    void socketRead(TCustomWinSocket *socket) override;
    void socketError(TCustomWinSocket *socket, const SocketError &error) override;
    void socketDisconnected(TCustomWinSocket *socket) override;
    void socketReleased(TCustomWinSocket *socket) override;

    QString m_address;
    int m_port = 0;
    bool m_active = false;
    bool m_readingPaused = false;
    TCustomWinSocket *m_current = nullptr;
    std::shared_ptr<SocketLoop> m_loop;
};
