#include "PageSendTarget.h"

#include "AnsiText.h"
#include "EntryField.h"
#include "LinkPage.h"
#include "LogView.h"

PageSendTarget::PageSendTarget(LinkPage &page) : SendTarget(&page), m_page(&page)
{
    connect(m_page->m_hexField, &EntryField::textChanged, this, &SendTarget::hexFieldChanged);
}

QString PageSendTarget::hexField() const
{
    return m_page->m_hexField->text();
}

bool PageSendTarget::canSend() const
{
    return m_page->canSend();
}

void PageSendTarget::sendToAll(const QByteArray &bytes)
{
    m_page->sendToAllThen(bytes, {});
}

void PageSendTarget::sendToAllThen(const QByteArray &bytes, const SendDone &done)
{
    m_page->sendToAllThen(bytes, done);
}

bool PageSendTarget::sendTo(Peer peer, const QByteArray &bytes)
{
    if (!m_page->handTo(peer, bytes))
        return false;
    m_page->recordSent(peer, bytes);
    return true;
}

QList<SendTarget::Peer> PageSendTarget::filePeers() const
{
    return m_page->filePeers();
}

QString PageSendTarget::filePeersNote() const
{
    return m_page->filePeersNote();
}

QString PageSendTarget::peerText(Peer peer) const
{
    return m_page->peerText(peer);
}

qint64 PageSendTarget::queuedBytes(Peer peer) const
{
    return m_page->queuedBytes(peer);
}

bool PageSendTarget::mayReplyTo(Peer peer)
{
    return m_page->mayReplyTo(peer);
}

void PageSendTarget::noteInLog(const QString &line)
{
    m_page->textLog().appendLine(AnsiOfText(line));
}
