#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;
class TClientSocket;
class TCustomWinSocket;
struct SocketError;

/* The serial page's bridge to TCP (a device server in software): one
   connection to an address or host name, as the client page connects,
   made again ReconnectMs after it drops or fails for as long as the
   bridge is on. What comes from there is handed on as received(); what
   the page sends goes out on the connection. */
class TcpBridge final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TcpBridge)

public:
    static constexpr int ReconnectMs = 2000;

    explicit TcpBridge(QObject *parent = nullptr);
    ~TcpBridge() override;

    // Connects to host and port, and keeps doing so until stop().
    void start(const QString &host, quint16 port);
    void stop();
    bool isOn() const { return m_on; }
    bool isConnected() const;
    // Queues bytes on the connection: whether there was one to take them.
    bool send(const QByteArray &bytes);
    // Bytes queued on the connection but not yet taken by the system.
    qint64 queuedBytes() const;
    void setReadingPaused(bool paused);
    // "host:port" as it was asked for.
    QString target() const;

signals:
    void received(const QByteArray &bytes);
    void connected(const QString &peer);
    // The connection has dropped, or an attempt failed; why, and whether
    // it had been up (so that a run of failed attempts can be told once).
    void lost(const QString &why, bool wasConnected);
    void drained();

private:
    void makeSocket();
    void connectNow();
    void socketConnected(TCustomWinSocket *socket);
    void socketRead(TCustomWinSocket *socket, const QByteArray &chunk);
    void socketDisconnected();
    void socketError(const SocketError &error);
    void again();

    TClientSocket *m_socket = nullptr;
    QTimer *m_reconnect;
    QString m_host;
    quint16 m_port = 0;
    bool m_on = false;
    bool m_wasConnected = false;
};
