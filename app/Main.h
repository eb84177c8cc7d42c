#pragma once

#include "ui_Main.h"

#include <QWidget>

class ClientPage;
class ConnectionsPage;
class ServerPage;
class UdpPage;
class UdpSourcesPage;

// The main window: its controls come from Main.ui under their own names,
// and each page takes its own of them and binds their events. The window
// keeps only its own three handlers.
class TFrmMain final : public QWidget, private Ui::TFrmMain
{
    Q_OBJECT
    Q_DISABLE_COPY(TFrmMain)

public:
    explicit TFrmMain(QWidget *parent = nullptr);

    ServerPage &serverPage() const { return *Server; }
    ClientPage &clientPage() const { return *Client; }
    ConnectionsPage &connectionsPage() const { return *Connections; }
    UdpPage &udpPage() const { return *Udp; }
    // Brings the "TCP客户端" page to the front, as clicking its tab does.
    void showClientPage();
    // Brings the "UDP" page to the front likewise.
    void showUdpPage();

    // Window events.
    void FormClose();
    void FormResize();
    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Made after the controls, so that they are destroyed after them, as
    // the captures they show must be.
    ServerPage *Server;
    ClientPage *Client;
    ConnectionsPage *Connections;
    UdpPage *Udp;
    UdpSourcesPage *UdpSources;
};
