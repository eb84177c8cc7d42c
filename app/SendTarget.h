#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class Capture;

/* What a page gives its send tools (SendToolsPanel): its HEX field, a way
   to send, and word of what it receives and of its link stopping. Every
   page gives the same one, PageSendTarget over its skeleton (LinkPage). A
   peer is a number the page chooses for one peer (the server's accept
   number; 0 for the client's one connection; the UDP page's number in its
   PeerRegistry); a tool only hands it back. */
class SendTarget : public QObject
{
    Q_OBJECT

public:
    using Peer = quint64;
    // Told whether one send went out.
    using SendDone = std::function<void(bool sent)>;
    using QObject::QObject;

    // The page's HEX field as typed; hexFieldChanged follows it.
    virtual QString hexField() const = 0;
    // Whether anyone would receive a send now.
    virtual bool canSend() const = 0;
    // Sends as the page's 发送 does, to everyone it sends to, logged as sent.
    virtual void sendToAll(const QByteArray &bytes) = 0;
    // Sends as sendToAll does, and tells done whether the send went out: at
    // once, or, where the destination is still to be looked up, once it
    // has been, in the order of the sends.
    virtual void sendToAllThen(const QByteArray &bytes, const SendDone &done) = 0;
    // Sends to one peer, logged as sent; false when it has gone.
    virtual bool sendTo(Peer peer, const QByteArray &bytes) = 0;
    // The peers a file goes to.
    virtual QList<Peer> filePeers() const = 0;
    // Which peers those are, as the file tool says under its path; empty
    // where a file goes to the page's one peer.
    virtual QString filePeersNote() const { return QString(); }
    // The peer as the page names it ("127.0.0.1:50312"), empty once gone.
    virtual QString peerText(Peer) const { return QString(); }
    // The peer's bytes not yet taken by the system, or -1 once it has gone.
    virtual qint64 queuedBytes(Peer peer) const = 0;
    // Whether an automatic reply may go to peer now, counted if so: a page
    // may keep its replies to a rate of its own.
    virtual bool mayReplyTo(Peer peer) = 0;

    // The page's log, which records what the tools send: a tool that sends
    // much waits while its writer is behind, as the page's reading does.
    void setLog(Capture &log);
    // Whether the log's writer has fallen behind; logCaughtUp follows.
    bool logBehind() const;
    // A line of the tools' own in the page's text log.
    virtual void noteInLog(const QString &line) = 0;

signals:
    void hexFieldChanged();
    // Nobody is left to send to: reason says why, as the tools show it.
    void stopped(const QString &reason);
    // A chunk the page received from peer.
    void received(SendTarget::Peer peer, const QByteArray &chunk);
    // The peer may take more: its queue has emptied, or it has gone
    // (queuedBytes then says -1). Raised from the socket loop's turn.
    void queueDrained(SendTarget::Peer peer);
    void logCaughtUp();

private:
    Capture *m_log = nullptr;
};
