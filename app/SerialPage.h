#pragma once

#include "CommandHistory.h"
#include "LinkPage.h"
#include "SerialSettings.h"
#include "ui_SerialPage.h"

#include <optional>

class CommandSequence;
class SerialLink;
class SerialPortList;
class TcpBridge;
struct AtAnswer;
struct ModemLines;

/* The "串口" page: a serial port (a device's UART, a USB adapter, a
   pseudo-terminal) with its settings, what the device sends (logged in
   chunks that the frame gap joins), sending to it, its modem lines and
   BREAK, and AT commands with their answers and times; the device is
   opened again when it comes back. Its controls come from SerialPage.ui.
   Its one peer, 0, is the port while it is open. */
class SerialPage final : public LinkPage, private Ui::SerialPage
{
    Q_OBJECT
    Q_DISABLE_COPY(SerialPage)

public:
    explicit SerialPage(QWidget *parent = nullptr);
    ~SerialPage() override;

    // As a person would: types path and chooses the settings, then clicks
    // "打开"; a port already open is left as it is.
    void openPort(const QString &path, const SerialSettings &settings);
    // Ticks "收到数据后回送收到的数据".
    void setEcho(bool on);
    // What closing the window does to the page: the port closes and the
    // bridge stops.
    void closePort();
    SerialLink &link() const { return *m_link; }
    TcpBridge &bridge() const { return *m_bridge; }
    // As a person would: types host and port into the bridge's fields and
    // ticks "桥接到 TCP".
    void bridgeTo(const QString &host, quint16 port);
    // Where the commands typed are kept.
    static QString historyPath();

    // Control events.
    void BtnSerialOpenClick();
    void BtnSerialSendClick();
    void BtnSerialClearClick();
    void BtnSendBreakClick();
    void BtnAtSendClick();
    void BtnAtRunPresetsClick();
    void CbBridgeClick();

protected:
    QList<PeerNumber> peers() const override;
    bool handTo(PeerNumber peer, const QByteArray &bytes) override;
    quint32 sourceOf(PeerNumber) override { return m_source; }
    qint64 queuedBytes(PeerNumber peer) const override;
    QList<PeerNumber> filePeers() const override { return {0}; }
    // Both only while "显示接收到的内容" is ticked, as on the server page.
    bool recordsSent(const QByteArray &bytes) const override;
    bool recordsReceived() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fillChoices();
    // The list of the system's ports and its watcher, from the first show on.
    void watchPorts();
    void showPorts();
    std::optional<SerialSettings> chosenSettings() const;
    void portReceived(const QByteArray &chunk);
    void portLost(const QString &reason);
    void portReopened(const QString &path);
    void showLines(const ModemLines &lines);
    void showOpen(bool open);
    void note(const QString &text);
    void applyFrameGap();
    QByteArray lineEnd() const;
    bool sendCommandBytes(const QByteArray &bytes);
    void startCommands(const QList<std::pair<QString, QByteArray>> &commands);
    void commandAnswered(const QString &text, const AtAnswer &answer, qint64 elapsedMs);
    void commandsFinished(bool completed, const QString &reason);
    void showResult(const QString &text);
    void closeLink();
    void bridgeReceived(const QByteArray &bytes);
    void bridgeLost(const QString &why, bool wasConnected);
    // Reading from the port goes on once neither the capture nor the
    // bridge is behind.
    void resumeReading();

    SerialLink *m_link;
    TcpBridge *m_bridge;
    SerialPortList *m_ports;
    CommandSequence *m_sequence;
    CommandHistory m_history;
    // The history's file could not be read: why, said once.
    QString m_historyFault;
    // The capture's source number of the port.
    quint32 m_source = 0;
    // Whether the modem lines' switches were refused since the port opened.
    bool m_linesRefused = false;
    // The bridge's connection has more queued than BridgeBehindBytes.
    bool m_bridgeBehind = false;
    // A run of failed attempts is said once, until one connects.
    bool m_bridgeFailureSaid = false;
    // Bytes from the bridge that found the port closed.
    qint64 m_bridgeDropped = 0;
};
