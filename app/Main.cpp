#include "Main.h"
#include "MainWindow.h"

#include "Alignment.h"
#include "ErrorReport.h"
#include "SendToolsStore.h"
#include "SocketFailure.h"
#include "StatusBar.h"
#include "ViewSettingsStore.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QShowEvent>

namespace {
// Where the window opens, frame included.
constexpr QPoint windowPosition(263, 122);
// The resize rule keeps the server page's fields this much narrower than
// the window's client area (its outer width less 70, with an 8-pixel frame).
constexpr int fieldWidthMargin = 62;
} // namespace

TFrmMain::TFrmMain(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    move(windowPosition);
    InstallAlignment(this);
    // Panel 0 is the server page's, panel 1 the client page's.
    TabSheet1->showStatusWith([bar = StatusBar](const QString &text) { bar->setPanelText(0, text); });
    TabSheet2->showStatusWith([bar = StatusBar](const QString &text) { bar->setPanelText(1, text); });
    StatusBar->setPanelToolTip(0, QStringLiteral("TCP服务器页的状态"));
    StatusBar->setPanelToolTip(1, QStringLiteral("TCP客户端页的状态"));
    SendToolsStore &tools = SendToolsStore::of(*this);
    TabSheet1->addSendTools(tools);
    TabSheet2->addSendTools(tools);
    TabSheetUdp->addSendTools(tools);
    TabSheetRelay->addSendTools(tools);
    TabSheetSerial->addSendTools(tools);
    TabSheet1->addRates(QStringLiteral("ServerRates"));
    TabSheet2->addRates(QStringLiteral("ClientRates"));
    TabSheetUdp->addRates(QStringLiteral("UdpRates"));
    TabSheetRelay->addRates(QStringLiteral("RelayRates"));
    TabSheetSerial->addRates(QStringLiteral("SerialRates"));
    TabSheetUdp->addMulticast();
    ViewSettingsStore::attach(*this);
    // Failures escaping socket events open no box inside another one.
    SetSocketFailureHandler(ShowSocketEventErrorReport);
}

std::unique_ptr<QWidget> CreateMainWindow(QWidget *parent)
{
    return std::make_unique<TFrmMain>(parent);
}

void TFrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restoring a minimised window is not a show.
    if (!event->spontaneous())
        Guarded([this] { FormShow(); });
}

void TFrmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Guarded([this] { FormResize(); });
}

void TFrmMain::closeEvent(QCloseEvent *event)
{
    bool closed = false;
    Guarded([&] {
        FormClose();
        closed = true;
    });
    // A failure to close a socket keeps the window open; a later close tries again.
    event->setAccepted(closed);
}

void TFrmMain::showClientPage()
{
    PageControl1->setCurrentWidget(TabSheet2);
}

void TFrmMain::showUdpPage()
{
    PageControl1->setCurrentWidget(TabSheetUdp);
}

void TFrmMain::showRelayPage()
{
    PageControl1->setCurrentWidget(TabSheetRelay);
}

void TFrmMain::showSerialPage()
{
    PageControl1->setCurrentWidget(TabSheetSerial);
}

void TFrmMain::FormShow()
{
    PageControl1->setCurrentIndex(0);
}

void TFrmMain::FormResize()
{
    StatusBar->setFirstPanelWidth(StatusBar->width() / 2);
    TabSheet1->setFieldWidth(width() - fieldWidthMargin);
}

void TFrmMain::FormClose()
{
    TabSheet1->deactivateSocket();
    TabSheet2->deactivateSocket();
    TabSheetUdp->deactivateSocket();
    TabSheetRelay->deactivateSocket();
    TabSheetSerial->closePort();
}
