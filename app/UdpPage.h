#pragma once

#include "ErrorEvent.h"
#include "HostLookup.h"
#include "SocketAddress.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <map>
#include <memory>

class Capture;
class EntryField;
class LogView;
class PageCapture;
class QCheckBox;
class QLabel;
class SendToolsPanel;
class UdpSendTarget;
class QLineEdit;
class QPushButton;
class RepaintThrottle;
class TUdpSocket;
struct UdpDatagram;
namespace Ui {
class TFrmMain;
}

// The "UDP" page: binding a local port, what comes to it (one datagram, one
// chunk of the logs, counted and echoed to its sender), sending the hex
// field's bytes to the remote address typed, its linked fields, its error
// log, its drop count and its own status label (the status bar's panels
// are the TCP pages'). Its controls are the window's, from Main.ui; the
// page binds their events to its handlers.
class UdpPage final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UdpPage)

public:
    // Takes the page's controls from the window's form; window's focus
    // decides which of the linked fields converts.
    UdpPage(Ui::TFrmMain &form, QWidget &window);
    ~UdpPage() override;

    // As a person would: types the port into EdtUdpPort and clicks "绑定".
    // A page already bound is left as it is.
    void bind(quint16 port);
    // Ticks or clears "收到数据后回送给发送方".
    void setEcho(bool on);
    // What closing the window does to the page: the socket closes.
    void deactivateSocket();

    TUdpSocket *socket() const { return UdpSocket; }
    Capture *capture() const { return UdpCapture; }
    // EdtUdpHEX's bytes as the page sends them.
    QByteArray UdpSendBytes() const;
    // Sends bytes as one datagram to destination and logs it as sent while
    // the page logs; a datagram that cannot go is an entry in the text log.
    void SendDatagram(const SocketAddress &destination, const QByteArray &bytes);
    // Sends bytes as 发送 does, to the typed destination, once it is bound;
    // nothing goes while the port field is not a port.
    void SendToTypedDestination(const QByteArray &bytes);
    SendToolsPanel &tools() const { return *ToolsPanel; }

    // Control events.
    void BtnUdpBindClick();
    void BtnUdpSendClick();
    void BtnUdpClearClick();
    void EdtUdpASCIIChange();
    void EdtUdpHEXChange();

    // Socket events.
    void UdpSocketReceived(const QList<UdpDatagram> &Datagrams);
    void UdpSocketError(const SocketAddress &Peer, TErrorEvent ErrorEvent, int &ErrorCode);

signals:
    // The socket has been bound anew: what was heard before is of the last binding.
    void Bound();

private:
    // Looks name up on a thread of its own, then sends to its first address.
    void SendToName(const QString &name, quint16 port, const QByteArray &bytes);
    void AppendErrorEntry(int code, const QString &detail);
    quint32 SourceOf(const SocketAddress &peer);
    void SetReceivedTotal(qint64 total);
    void ShowDropCount();

    QWidget *Window;
    EntryField *EdtUdpASCII;
    EntryField *EdtUdpHEX;
    QLineEdit *EdtUdpPort;
    QPushButton *BtnUdpBind;
    QPushButton *BtnUdpClear;
    QCheckBox *CbUdpReply;
    QLineEdit *EdtUdpRemoteAddress;
    QLineEdit *EdtUdpRemotePort;
    QPushButton *BtnUdpSend;
    QLabel *LblUdpStatus;
    EntryField *EdtUdpReceiveCount;
    QLineEdit *EdtUdpDropCount;
    QCheckBox *CbUdpShowReceiveData;
    LogView *MemoUdpASCII;
    LogView *MemoUdpHEX;

    TUdpSocket *UdpSocket;
    // What the page has logged, and its status label.
    PageCapture *UdpLog;
    Capture *UdpCapture;
    // The capture's source number of each peer, and the socket's own end
    // that every source of this binding names.
    QHash<SocketAddress, quint32> UdpSources;
    QString LocalText;

    // Names being looked up for a send, each with its own datagram.
    std::map<quint64, std::unique_ptr<HostLookup>> Lookups;
    quint64 LastLookup = 0;

    RepaintThrottle *ReceiveCountRepaint;
    UdpSendTarget *ToolsTarget;
    SendToolsPanel *ToolsPanel;
    // Bytes received since the page was last bound or cleared.
    qint64 ReceivedTotal = 0;
    // The socket's drop count when the page was last cleared.
    quint64 DroppedBefore = 0;
};
