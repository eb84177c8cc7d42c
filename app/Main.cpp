#include "Main.h"
#include "MainWindow.h"

#include "Alignment.h"
#include "ClientPage.h"
#include "ConnectionsPage.h"
#include "ErrorReport.h"
#include "ServerPage.h"
#include "ServerSendTarget.h"
#include "SocketFailure.h"
#include "UdpPage.h"
#include "UdpSourcesPage.h"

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
    Server = new ServerPage(*this, *this);
    Client = new ClientPage(*this, *this);
    Connections = new ConnectionsPage(*this, *Server, this);
    Udp = new UdpPage(*this, *this);
    UdpSources = new UdpSourcesPage(*this, *Udp, this);
    // A file from the send tools goes to the connections selected in the list.
    Server->toolsTarget().setSelection([this] { return Connections->SelectedConnections(); });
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

void TFrmMain::FormShow()
{
    PageControl1->setCurrentIndex(0);
}

void TFrmMain::FormResize()
{
    StatusBar->setFirstPanelWidth(StatusBar->width() / 2);
    const int fieldWidth = width() - fieldWidthMargin;
    EdtASCII->resize(fieldWidth, EdtASCII->height());
    EdtHEX->resize(fieldWidth, EdtHEX->height());
}

void TFrmMain::FormClose()
{
    Server->deactivateSocket();
    Client->deactivateSocket();
    Udp->deactivateSocket();
}
