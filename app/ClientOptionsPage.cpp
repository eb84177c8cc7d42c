/*
 * Reads the options from the widgets on each call and keeps no copy, so a change counts from the
 * caller's next read.
 */
#include "ClientOptionsPage.h"

#include "ClientSocket.h"
#include "PortText.h"

ClientOptionsPage::ClientOptionsPage(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
}

std::optional<ClientSocketOptions> ClientOptionsPage::socketOptions() const
{
    const auto port = ParsePort(EdtLocalPort->text());
    if (!port)
        return std::nullopt;
    ClientSocketOptions options;
    options.localAddress = EdtLocalAddress->text().trimmed();
    options.localPort = quint16(*port);
    // An unchecked box gives 0, whatever the spin box holds.
    options.keepAliveIdleSeconds = CbKeepAlive->isChecked() ? SpinKeepAliveIdle->value() : 0;
    options.noDelay = CbNoDelay->isChecked();
    return options;
}

bool ClientOptionsPage::reconnects() const
{
    return CbAutoReconnect->isChecked();
}

int ClientOptionsPage::reconnectIntervalMs() const
{
    // The box counts in seconds, so 5 gives 5000.
    return SpinReconnectInterval->value() * 1000;
}

void ClientOptionsPage::showReconnectCount(int count)
{
    LblReconnectCount->setText(QStringLiteral("已重连 %1 次").arg(count));
}
