#pragma once

#include "ui_Main.h"

#include <QWidget>

// The main window: Main.ui places its pages (ServerPage, ClientPage,
// UdpPage, each a widget with its own .ui) under their tab sheets' names,
// and the status bar. The window keeps only its own three handlers.
class TFrmMain final : public QWidget, private Ui::TFrmMain
{
    Q_OBJECT
    Q_DISABLE_COPY(TFrmMain)

public:
    explicit TFrmMain(QWidget *parent = nullptr);

    ServerPage &serverPage() const { return *TabSheet1; }
    ClientPage &clientPage() const { return *TabSheet2; }
    UdpPage &udpPage() const { return *TabSheetUdp; }
    RelayPage &relayPage() const { return *TabSheetRelay; }
    SerialPage &serialPage() const { return *TabSheetSerial; }
    // Brings the "TCP客户端" page to the front, as clicking its tab does.
    void showClientPage();
    // Brings the "UDP" page to the front likewise.
    void showUdpPage();
    // Brings the "转发" page to the front likewise.
    void showRelayPage();
    // Brings the "串口" page to the front likewise.
    void showSerialPage();

    // Window events.
    void FormClose();
    void FormResize();
    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};
