#pragma once

#include "SendTarget.h"

class LinkPage;

// A page as its send tools see it: every question goes to the page's kind
// through the skeleton (LinkPage), so that one target serves every kind.
class PageSendTarget final : public SendTarget
{
    Q_OBJECT

public:
    explicit PageSendTarget(LinkPage &page);

    QString hexField() const override;
    bool canSend() const override;
    void sendToAll(const QByteArray &bytes) override;
    void sendToAllThen(const QByteArray &bytes, const SendDone &done) override;
    bool sendTo(Peer peer, const QByteArray &bytes) override;
    QList<Peer> filePeers() const override;
    QString filePeersNote() const override;
    QString peerText(Peer peer) const override;
    qint64 queuedBytes(Peer peer) const override;
    bool mayReplyTo(Peer peer) override;
    // In the page's text log, whether or not the tools' sends wait for its writer.
    void noteInLog(const QString &line) override;

private:
    LinkPage *m_page;
};
