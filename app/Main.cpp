#include "Main.h"
#include "MainWindow.h"

#include "Alignment.h"
#include "AnsiText.h"
#include "Capture.h"
#include "ClientSocket.h"
#include "ConnectionsModel.h"
#include "CustomWinSocket.h"
#include "ErrorReport.h"
#include "RepaintThrottle.h"
#include "ServerSocket.h"
#include "SocketErrorEvent.h"
#include "SocketFailure.h"

#include <QCloseEvent>
#include <QFont>
#include <QResizeEvent>
#include <QShowEvent>

namespace {
// Where the window opens, frame included.
constexpr QPoint windowPosition(263, 122);
// The resize rule keeps the server page's fields this much narrower than
// the window's client area (its outer width less 70, with an 8-pixel frame).
constexpr int fieldWidthMargin = 62;
}

TFrmMain::TFrmMain(QWidget *parent)
    : QWidget(parent),
      ServerSocket(new TServerSocket(this)),
      ClientSocket(new TClientSocket(this))
{
    setupUi(this);
    move(windowPosition);
    InstallAlignment(this);
    ReceiveCountRepaint = new RepaintThrottle(EdtReceiveCount);
    // The total is laid out anew at every received chunk. Digits need no
    // shaping, and skipping it roughly halves the cost of each new total;
    // only this one attribute is set, the rest is inherited as before.
    QFont countFont;
    countFont.setStyleStrategy(QFont::PreferNoShaping);
    EdtReceiveCount->setFont(countFont);

    // Made after the views, so that they are destroyed after them.
    ServerCapture = new Capture(this);
    ClientCapture = new Capture(this);
    ServerCapture->setObjectName(QStringLiteral("ServerCapture"));
    ClientCapture->setObjectName(QStringLiteral("ClientCapture"));
    MemoASCII->showCapture(ServerCapture, LogDocument::Presentation::Text);
    MemoHEX->showCapture(ServerCapture, LogDocument::Presentation::Hex);
    MemoASCII_Client->showCapture(ClientCapture, LogDocument::Presentation::Text);
    MemoHex_Client->showCapture(ClientCapture, LogDocument::Presentation::Hex);
    connect(ServerCapture, &Capture::loggingStopped, this, &TFrmMain::ServerCaptureStopped);
    connect(ClientCapture, &Capture::loggingStopped, this, &TFrmMain::ClientCaptureStopped);
    // Clearing is what starts logging again.
    connect(ServerCapture, &Capture::cleared, this, &TFrmMain::ShowServerStatus);
    connect(ClientCapture, &Capture::cleared, this, &TFrmMain::ShowClientStatus);
    // A page whose writer has fallen behind reads nothing until it catches up.
    connect(ServerCapture, &Capture::caughtUp, this, [this] { ServerSocket->setReadingPaused(false); });
    connect(ClientCapture, &Capture::caughtUp, this, [this] { ClientSocket->setReadingPaused(false); });
    if (!ServerCapture->isLogging())
        ServerCaptureStopped(ServerCapture->stopReason());
    if (!ClientCapture->isLogging())
        ClientCaptureStopped(ClientCapture->stopReason());

    ServerSocket->setObjectName(QStringLiteral("ServerSocket"));
    ClientSocket->setObjectName(QStringLiteral("ClientSocket"));
    connect(ServerSocket, &TServerSocket::ClientConnect, this, &TFrmMain::ServerSocketClientConnect);
    connect(ServerSocket, &TServerSocket::ClientDisconnect, this, &TFrmMain::ServerSocketClientDisconnect);
    connect(ServerSocket, &TServerSocket::ClientRead, this, &TFrmMain::ServerSocketClientRead);
    connect(ServerSocket, &TServerSocket::ClientError, this, [this](TCustomWinSocket *Socket, const SocketError &Error) {
        RaiseSocketErrorEvent(Error, [this, Socket](TErrorEvent ErrorEvent, int &ErrorCode) {
            ServerSocketClientError(Socket, ErrorEvent, ErrorCode);
        });
    });
    connect(ClientSocket, &TClientSocket::Connect, this, &TFrmMain::ClientSocketConnect);
    connect(ClientSocket, &TClientSocket::Disconnect, this, &TFrmMain::ClientSocketDisconnect);
    connect(ClientSocket, &TClientSocket::Read, this, &TFrmMain::ClientSocketRead);
    connect(ClientSocket, &TClientSocket::Error, this, [this](TCustomWinSocket *Socket, const SocketError &Error) {
        RaiseSocketErrorEvent(Error, [this, Socket](TErrorEvent ErrorEvent, int &ErrorCode) {
            ClientSocketError(Socket, ErrorEvent, ErrorCode);
        });
    });
    SetUpConnectionsPage();
    // Failures escaping socket events open no box inside another one.
    SetSocketFailureHandler(ShowSocketEventErrorReport);
}

TFrmMain::~TFrmMain()
{
    // The server component goes with the window's children and empties the
    // list of connections as it goes, after this window's part is gone: the
    // window must no longer follow the list by then.
    disconnect(Connections, nullptr, this, nullptr);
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
    ServerSocket->setActive(false);
    ClientSocket->setActive(false);
}
