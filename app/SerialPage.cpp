/*
 * Drives one serial port from a form: opens and closes it, logs what arrives, sends typed bytes,
 * runs AT commands and bridges the port to a TCP connection. Bytes from the device enter at
 * portReceived, which feeds the counter, the capture, the command sequence, the bridge, the tools
 * and the echo in that order; handTo holds the one write to the link. Reading from the port can be
 * held back by the capture or by the bridge, and resumeReading waits for both. showOpen brings the
 * controls in step and has to run after the link has changed, because it asks the link for its
 * state.
 */
#include "SerialPage.h"

#include "Alignment.h"
#include "AnsiText.h"
#include "ApplicationTitle.h"
#include "AtAnswer.h"
#include "Capture.h"
#include "CommandSequence.h"
#include "EntryField.h"
#include "ErrorReport.h"
#include "InvalidPortMessage.h"
#include "LogView.h"
#include "MessageBox.h"
#include "PageLifetime.h"
#include "PortText.h"
#include "PresetsModel.h"
#include "SendToolsStore.h"
#include "SerialLink.h"
#include "SerialPortList.h"
#include "TcpBridge.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTime>

namespace {
const QString openCaption = QStringLiteral("打开");
const QString closeCaption = QStringLiteral("关闭");
const QString runCaption = QStringLiteral("按顺序发送预设");
// Doubles as state: commandsFinished takes this caption on the button to mean that a run of
// several commands was under way.
const QString stopCaption = QStringLiteral("停止");

constexpr qint32 baudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
// Counted from zero, so a rate inserted before the eighth entry would move the default.
constexpr int defaultBaudIndex = 7; // 115200
// Beyond these the bridge's side that sends stops reading: the port writes
// at its baud rate, far slower than TCP may bring bytes.
constexpr qint64 portBehindBytes = 64 * 1024;
// 1048576 bytes, sixteen times the port's limit. Both limits are compared with a strict "more
// than", so a queue of exactly this size does not pause anything yet.
constexpr qint64 bridgeBehindBytes = qint64(1) << 20;
// Where the AT results end: a long session keeps its last lines.
constexpr int maxResultLines = 5000;

// Local time to the millisecond, such as 09:05:03.007. It carries no date, so a log that runs past
// midnight starts again at 00.
QString timeNow()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// One closing byte is enough: "AT\r", "AT\n" and "AT\r\n" all count as ended. Empty bytes do not,
// so an empty preset is sent as the chosen line end alone.
bool endsWithLineEnd(const QByteArray &bytes)
{
    return bytes.endsWith('\r') || bytes.endsWith('\n');
}
} // namespace

// m_ports starts as null, which watchPorts reads as "not watched yet". The sequence gets its way
// of sending as a callback into this page, so its commands take the same path through the tools'
// target as the send button's bytes.
SerialPage::SerialPage(QWidget *parent)
    : LinkPage(parent), m_link(new SerialLink(this)), m_bridge(new TcpBridge(this)), m_ports(nullptr),
      m_sequence(new CommandSequence([this](const QByteArray &bytes) { return sendCommandBytes(bytes); }, this))
{
    // Creates the controls, so it has to come before every line that names one.
    setupUi(this);
    InstallAlignment(this);
    m_link->setObjectName(QStringLiteral("SerialLink"));
    buildSkeleton({QStringLiteral("SerialCapture"), EdtSerialASCII, EdtSerialHEX, MemoSerialASCII, MemoSerialHEX,
                   PageControlSerial, QStringLiteral("SerialTools"), EdtSerialReceiveCount,
                   [label = LblSerialStatus](const QString &text) {
                       label->setText(text);
                       // The tooltip repeats the status, so that a text wider than the label can
                       // still be read whole.
                       label->setToolTip(text);
                   }});
    // A port is no TCP connection or UDP peer: there are no packets to write.
    const QString noExport =
        QStringLiteral("串口的数据没有 IP 报文，无法导出为 pcapng；可用“保存原始数据…”保存收到的字节。");
    MemoSerialASCII->disableExport(noExport);
    MemoSerialHEX->disableExport(noExport);
    // Nor connections: the bridge's making and end are always written.
    const QString noEvents = QStringLiteral("串口没有连接可显示；桥接的连接和断开总会写入日志。");
    MemoSerialASCII->disableConnectionEvents(noEvents);
    MemoSerialHEX->disableConnectionEvents(noEvents);
    fillChoices();
    // Holds until the field is edited or a port is opened; then applyFrameGap reads the field.
    m_link->setFrameGap(SerialLink::DefaultFrameGapMs);

    connect(EdtSerialASCII, &EntryField::textChanged, this, [this] { Guarded([this] { convertTextToHex(); }); });
    connect(EdtSerialHEX, &EntryField::textChanged, this, [this] { Guarded([this] { convertHexToText(); }); });
    connect(BtnSerialOpen, &QPushButton::clicked, this, &SerialPage::BtnSerialOpenClick);
    connect(BtnSerialSend, &QPushButton::clicked, this, &SerialPage::BtnSerialSendClick);
    sendsWith(BtnSerialSend);
    connect(BtnSerialClear, &QPushButton::clicked, this, &SerialPage::BtnSerialClearClick);
    connect(BtnSendBreak, &QPushButton::clicked, this, &SerialPage::BtnSendBreakClick);
    connect(BtnAtSend, &QPushButton::clicked, this, &SerialPage::BtnAtSendClick);
    connect(EdtAtCommand, &QLineEdit::returnPressed, this, &SerialPage::BtnAtSendClick);
    connect(BtnAtRunPresets, &QPushButton::clicked, this, &SerialPage::BtnAtRunPresetsClick);
    connect(EdtFrameGap, &QLineEdit::editingFinished, this, &SerialPage::applyFrameGap);
    connect(CbReopen, &QCheckBox::toggled, m_link, &SerialLink::setReopens);
    // exchange sets the flag and returns its former value, so the first refusal of either line is
    // noted and later ones stay silent until BtnSerialOpenClick opens a port and clears the flag.
    // RTS and DTR share it: a refused RTS followed by a refused DTR gives one note.
    connect(CbRts, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_link->setRts(on) && !std::exchange(m_linesRefused, true))
            note(QStringLiteral("串口“%1”不支持设置 RTS/DTR").arg(m_link->path()));
    });
    connect(CbDtr, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_link->setDtr(on) && !std::exchange(m_linesRefused, true))
            note(QStringLiteral("串口“%1”不支持设置 RTS/DTR").arg(m_link->path()));
    });
    // activated reports only a person's choice, so the refilling of the list in showPorts does not
    // run this.
    connect(CmbSerialPort, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // The list shows what identifies each device; the field takes its path.
        CmbSerialPort->setEditText(CmbSerialPort->itemData(index).toString());
    });
    // Lets eventFilter see Up and Down before the field does.
    EdtAtCommand->installEventFilter(this);

    connect(m_link, &SerialLink::received, this, &SerialPage::portReceived);
    connect(m_link, &SerialLink::linesChanged, this, &SerialPage::showLines);
    connect(m_link, &SerialLink::lost, this, &SerialPage::portLost);
    connect(m_link, &SerialLink::reopened, this, &SerialPage::portReopened);
    // The port is peer 0, so its empty queue is that peer's.
    connect(m_link, &SerialLink::drained, this, [this] { peerDrained(0); });
    connect(m_link, &SerialLink::writeFailed, this, [this](const QString &reason) {
        note(QStringLiteral("串口“%1”写入失败：%2").arg(m_link->path(), reason));
    });
    // A page whose writer has fallen behind reads nothing until it catches up.
    connect(capture(), &Capture::caughtUp, this, &SerialPage::resumeReading);

    // clicked, unlike toggled, is silent when code calls setChecked. CbBridgeClick relies on this
    // when it unticks the box after a bad port: the handler is not run a second time. It is also
    // why bridgeTo calls click().
    connect(CbBridge, &QCheckBox::clicked, this, &SerialPage::CbBridgeClick);
    connect(m_bridge, &TcpBridge::received, this, &SerialPage::bridgeReceived);
    connect(m_bridge, &TcpBridge::lost, this, &SerialPage::bridgeLost);
    connect(m_bridge, &TcpBridge::connected, this, [this](const QString &peer) {
        // A connection ends the run of failures, so the next failed attempt is noted again.
        m_bridgeFailureSaid = false;
        note(QStringLiteral("桥接：已连接到 %1").arg(peer));
        LblBridgeStatus->setText(QStringLiteral("已桥接到 %1").arg(peer));
    });
    connect(m_bridge, &TcpBridge::drained, this, [this] {
        // Clears only the bridge's reason for the pause; resumeReading still looks at the capture.
        m_bridgeBehind = false;
        resumeReading();
    });
    // The counterpart of the pause in bridgeReceived: once the port has written out its queue,
    // bytes may be read from TCP again.
    connect(m_link, &SerialLink::drained, m_bridge, [this] { m_bridge->setReadingPaused(false); });

    connect(m_sequence, &CommandSequence::answered, this,
            [this](int, const QString &text, const AtAnswer &answer, qint64 elapsedMs) {
                commandAnswered(text, answer, elapsedMs);
            });
    connect(m_sequence, &CommandSequence::timedOut, this, [this](int, const QString &text, qint64 elapsedMs) {
        showResult(QStringLiteral("%1  %2  →  无应答  %3 ms").arg(timeNow(), text).arg(elapsedMs));
    });
    connect(m_sequence, &CommandSequence::finished, this, &SerialPage::commandsFinished);

    // A fault turns saving off for the life of the page, since BtnAtSendClick saves only while
    // m_historyFault is empty. The commands typed still go into the history in memory.
    if (const std::optional<QString> fault = m_history.load(historyPath())) {
        m_historyFault = *fault;
        showResult(QStringLiteral("%1；本次输入的命令不会保存，文件保持原样。").arg(*fault));
    }
}

SerialPage::~SerialPage()
{
    // Done in the body, while the members still exist. The child objects, among them the link and
    // the bridge, are deleted later by the base class, when m_history and the strings are already
    // gone, so no handler may run on this page by then.
    EndPageHandlers(*this);
}

// Only joins the path inside the user's configuration directory for this application; neither the
// directory nor the file is created here.
QString SerialPage::historyPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("at-history.txt"));
}

// Except for the baud rate, which is read from its text, each setting's item carries its value as
// data. chosenSettings casts that data back and openPort searches by it, so captions may change
// freely while the data has to stay the enum's value.
void SerialPage::fillChoices()
{
    for (const qint32 rate : baudRates)
        CmbBaudRate->addItem(QString::number(rate));
    CmbBaudRate->setCurrentIndex(defaultBaudIndex);
    // The rate can be typed as well as picked. An empty field passes a validator as an unfinished
    // entry, which is why chosenSettings checks the number again.
    CmbBaudRate->setValidator(new QIntValidator(1, 100000000, CmbBaudRate));
    for (const int bits : {5, 6, 7, 8})
        CmbDataBits->addItem(QString::number(bits), bits);
    // Index 3 is 8 data bits, the last of 5, 6, 7 and 8.
    CmbDataBits->setCurrentIndex(3);
    CmbParity->addItem(QStringLiteral("无"), int(QSerialPort::NoParity));
    CmbParity->addItem(QStringLiteral("奇"), int(QSerialPort::OddParity));
    CmbParity->addItem(QStringLiteral("偶"), int(QSerialPort::EvenParity));
    CmbParity->addItem(QStringLiteral("标记"), int(QSerialPort::MarkParity));
    CmbParity->addItem(QStringLiteral("空格"), int(QSerialPort::SpaceParity));
    CmbStopBits->addItem(QStringLiteral("1"), int(QSerialPort::OneStop));
    CmbStopBits->addItem(QStringLiteral("1.5"), int(QSerialPort::OneAndHalfStop));
    CmbStopBits->addItem(QStringLiteral("2"), int(QSerialPort::TwoStop));
    CmbFlowControl->addItem(QStringLiteral("无"), int(QSerialPort::NoFlowControl));
    CmbFlowControl->addItem(QStringLiteral("RTS/CTS"), int(QSerialPort::HardwareControl));
    CmbFlowControl->addItem(QStringLiteral("XON/XOFF"), int(QSerialPort::SoftwareControl));
    EdtFrameGap->setValidator(new QIntValidator(0, 60000, EdtFrameGap));
    // From one millisecond to one hour; an emptied field is dealt with in startCommands.
    EdtAtTimeLimit->setValidator(new QIntValidator(1, 3600000, EdtAtTimeLimit));
    CmbAtLineEnd->addItem(QStringLiteral("CR"), QByteArray("\r"));
    CmbAtLineEnd->addItem(QStringLiteral("CR LF"), QByteArray("\r\n"));
    CmbAtLineEnd->addItem(QStringLiteral("LF"), QByteArray("\n"));
    // An empty array, so that commands go out with nothing added.
    CmbAtLineEnd->addItem(QStringLiteral("无"), QByteArray());
    MemoAtResults->setMaximumBlockCount(maxResultLines);
}

// Runs at every show; after the first, watchPorts returns at once.
void SerialPage::showEvent(QShowEvent *event)
{
    LinkPage::showEvent(event);
    watchPorts();
}

void SerialPage::watchPorts()
{
    // Reading the system's ports costs sysfs and udev some milliseconds:
    // done when the page is first seen, not at every start.
    if (m_ports)
        return;
    m_ports = new SerialPortList(this);
    connect(m_ports, &SerialPortList::changed, this, &SerialPage::showPorts);
    // The connection is made after the list's constructor has run, so the first list is shown by a
    // direct call.
    showPorts();
}

void SerialPage::showPorts()
{
    // What is typed stays: a device plugged in changes only the list.
    const QString typed = CmbSerialPort->currentText();
    // clear() empties the edit text too, and the first item added to an empty box becomes the
    // current one and fills it. The text is therefore read before this line and put back after the
    // loop, even if no listed port matches it.
    CmbSerialPort->clear();
    for (const SerialPortEntry &port : m_ports->ports()) {
        CmbSerialPort->addItem(port.label(), port.path);
        CmbSerialPort->setItemData(CmbSerialPort->count() - 1, port.label(), Qt::ToolTipRole);
    }
    CmbSerialPort->setEditText(typed);
}

// Gives nothing when the baud rate is no positive number. " 9600 " is trimmed and accepted; an
// empty text, "0" and a number too large for toInt are not.
std::optional<SerialSettings> SerialPage::chosenSettings() const
{
    bool ok = false;
    const qint32 baud = CmbBaudRate->currentText().trimmed().toInt(&ok);
    if (!ok || baud <= 0)
        return std::nullopt;
    SerialSettings settings;
    settings.baudRate = baud;
    settings.dataBits = QSerialPort::DataBits(CmbDataBits->currentData().toInt());
    settings.parity = QSerialPort::Parity(CmbParity->currentData().toInt());
    settings.stopBits = QSerialPort::StopBits(CmbStopBits->currentData().toInt());
    settings.flowControl = QSerialPort::FlowControl(CmbFlowControl->currentData().toInt());
    return settings;
}

void SerialPage::openPort(const QString &path, const SerialSettings &settings)
{
    if (m_link->isOpen())
        return;
    CmbSerialPort->setEditText(path);
    CmbBaudRate->setEditText(QString::number(settings.baudRate));
    // fillChoices stored plain ints, so the enums are cast to int before they are compared.
    CmbDataBits->setCurrentIndex(CmbDataBits->findData(int(settings.dataBits)));
    CmbParity->setCurrentIndex(CmbParity->findData(int(settings.parity)));
    CmbStopBits->setCurrentIndex(CmbStopBits->findData(int(settings.stopBits)));
    CmbFlowControl->setCurrentIndex(CmbFlowControl->findData(int(settings.flowControl)));
    // The click takes the values through the same checks and messages as typed ones.
    BtnSerialOpen->click();
}

void SerialPage::setEcho(bool on)
{
    CbSerialReply->setChecked(on);
}

// closeLink alone leaves the bridge on, as closing by the button does; only here do both end.
void SerialPage::closePort()
{
    closeLink();
    m_bridge->stop();
}

// The sequence stops first, so that no further command is tried on a closed port. showOpen comes
// last because it asks the link whether it still waits for a device.
void SerialPage::closeLink()
{
    m_sequence->stop(QStringLiteral("已停止：串口已关闭"));
    m_link->close();
    showOpen(false);
}

void SerialPage::BtnSerialOpenClick()
{
    Guarded([this] {
        // Waiting for a lost device counts as open here, so a click during the wait gives the
        // device up instead of opening a port.
        if (m_link->isOpen() || m_link->isWaitingToReopen()) {
            closeLink();
            return;
        }
        const QString path = CmbSerialPort->currentText().trimmed();
        const std::optional<SerialSettings> settings = chosenSettings();
        if (path.isEmpty() || !settings) {
            ShowMessageBox(path.isEmpty() ? QStringLiteral("请输入或选择串口。") : QStringLiteral("波特率无效。"),
                           ApplicationTitle.toString(), QMessageBox::Critical);
            return;
        }
        // The field reports an edit only on Enter or when it loses focus, so its present text is
        // read once more.
        applyFrameGap();
        // The box's signal tells only of changes; its starting state reaches the link here.
        m_link->setReopens(CbReopen->isChecked());
        // open returns the reason when it fails. Nothing on the page has changed by then, so the
        // settings stay editable for another try.
        if (const std::optional<QString> failure = m_link->open(path, *settings)) {
            ShowMessageBox(QStringLiteral("无法打开串口“%1”：%2").arg(path, *failure), ApplicationTitle.toString(),
                           QMessageBox::Critical);
            return;
        }
        // sourceOf hands this number out for the port's records, so it has to follow the path just
        // opened.
        m_source = capture()->sourceId(path);
        m_linesRefused = false;
        showOpen(true);
        // Only a ticked box is applied; an unticked one leaves the line as opening the port put
        // it.
        if (CbRts->isChecked())
            m_link->setRts(true);
        if (CbDtr->isChecked())
            m_link->setDtr(true);
    });
}

// Serves three states: open, closed, and lost but awaited. The last is passed as not open and told
// apart by asking the link, so the link has to be in its new state before the call.
void SerialPage::showOpen(bool open)
{
    BtnSerialOpen->setText(open ? closeCaption : openCaption);
    BtnSerialSend->setEnabled(open);
    BtnSendBreak->setEnabled(open);
    BtnAtSend->setEnabled(open);
    BtnAtRunPresets->setEnabled(open);
    CbRts->setEnabled(open);
    CbDtr->setEnabled(open);
    // Locked during the wait as well as while open, so that the fields go on showing the settings
    // of the awaited port.
    for (QWidget *setting : {static_cast<QWidget *>(CmbSerialPort), static_cast<QWidget *>(CmbBaudRate),
                             static_cast<QWidget *>(CmbDataBits), static_cast<QWidget *>(CmbParity),
                             static_cast<QWidget *>(CmbStopBits), static_cast<QWidget *>(CmbFlowControl)})
        setting->setEnabled(!open && !m_link->isWaitingToReopen());
    // A plain close empties the status. During a wait it is left alone, because portLost writes
    // its own text right after.
    if (open)
        log().SetStatus(QStringLiteral("已打开 %1 %2 %3")
                            .arg(m_link->path())
                            .arg(m_link->settings().baudRate)
                            .arg(m_link->settings().framingText()));
    else if (!m_link->isWaitingToReopen())
        log().SetStatus(QString());
    // Reached by a close and by a loss alike, so the tools are told in both cases.
    if (!open)
        linkStopped(QStringLiteral("已停止：串口已关闭"));
}

void SerialPage::BtnSerialSendClick()
{
    // The hex field is what gets sent, also when the bytes were typed as text.
    Guarded([this] { toolsTarget().sendTo(0, hexFieldBytes()); });
}

void SerialPage::BtnSerialClearClick()
{
    // Empties the views and the count; the capture is not touched.
    Guarded([this] {
        MemoSerialHEX->clear();
        MemoSerialASCII->clear();
        MemoAtResults->clear();
        setReceivedTotal(0);
    });
}

void SerialPage::BtnSendBreakClick()
{
    Guarded([this] {
        if (!m_link->sendBreak())
            note(QStringLiteral("串口“%1”未能发送 BREAK").arg(m_link->path()));
    });
}

// Empty while the port is closed or awaited, so a send to all peers then has no target.
QList<LinkPage::PeerNumber> SerialPage::peers() const
{
    return m_link->isOpen() ? QList<PeerNumber>{0} : QList<PeerNumber>();
}

bool SerialPage::handTo(PeerNumber, const QByteArray &bytes)
{
    return m_link->write(bytes);
}

bool SerialPage::recordsSent(const QByteArray &bytes) const
{
    return !bytes.isEmpty() && CbSerialShowReceiveData->isChecked();
}

bool SerialPage::recordsReceived() const
{
    return CbSerialShowReceiveData->isChecked();
}

qint64 SerialPage::queuedBytes(PeerNumber) const
{
    return m_link->bytesToWrite();
}

// Takes each chunk as the link joined it. The count comes first and grows even when recording is
// switched off.
void SerialPage::portReceived(const QByteArray &chunk)
{
    setReceivedTotal(receivedTotal() + chunk.size());
    // A true result means the capture's writer is behind; its caughtUp signal leads to
    // resumeReading.
    if (recordReceived(0, chunk))
        m_link->setReadingPaused(true);
    // Fed whether or not the chunk was recorded, so commands find their answers with the display
    // switched off.
    m_sequence->received(chunk);
    // The queue is looked at only after a send that succeeded. The chunk itself is already handed
    // over, so the queue may pass the limit by one chunk before reading stops.
    if (m_bridge->send(chunk) && m_bridge->queuedBytes() > bridgeBehindBytes) {
        m_bridgeBehind = true;
        m_link->setReadingPaused(true);
    }
    // The calls above can run handlers that close the port; the tools and the echo would then have
    // nothing to send to.
    if (!m_link->isOpen())
        return;
    toolsReceived(0, chunk);
    if (CbSerialReply->isChecked())
        sendToEach({0}, chunk);
}

// Called when either side recovers. If the capture catches up while m_bridgeBehind is still set,
// nothing happens yet, and the port stays paused for the bridge's sake.
void SerialPage::resumeReading()
{
    if (!m_bridgeBehind && !capture()->isBehind())
        m_link->setReadingPaused(false);
}

void SerialPage::bridgeTo(const QString &host, quint16 port)
{
    if (m_bridge->isOn())
        return;
    EdtBridgeAddress->setText(host);
    EdtBridgePort->setText(QString::number(port));
    CbBridge->click();
}

void SerialPage::CbBridgeClick()
{
    Guarded([this] {
        // The box has already changed when this runs, so its state is what is wanted now, not what
        // was before.
        if (!CbBridge->isChecked()) {
            m_bridge->stop();
            EdtBridgeAddress->setEnabled(true);
            EdtBridgePort->setEnabled(true);
            LblBridgeStatus->setText(QStringLiteral("未桥接"));
            note(QStringLiteral("桥接：已停止"));
            return;
        }
        const std::optional<int> port = ParsePort(EdtBridgePort->text());
        if (!port) {
            CbBridge->setChecked(false);
            ShowInvalidPortMessage();
            return;
        }
        EdtBridgeAddress->setEnabled(false);
        EdtBridgePort->setEnabled(false);
        // A new start begins a new run of failures and counts dropped bytes from zero.
        m_bridgeFailureSaid = false;
        m_bridgeDropped = 0;
        m_bridge->start(EdtBridgeAddress->text().trimmed(), quint16(*port));
        // target() is asked after start, which is what gives the bridge its address.
        LblBridgeStatus->setText(QStringLiteral("正在连接 %1…").arg(m_bridge->target()));
    });
}

void SerialPage::bridgeReceived(const QByteArray &bytes)
{
    // Bytes that find the port closed are counted and thrown away, not kept, so a port opened
    // later does not receive old data. The count runs on over reconnections, until the bridge is
    // started again.
    if (!m_link->isOpen()) {
        m_bridgeDropped += bytes.size();
        LblBridgeStatus->setText(QStringLiteral("串口未打开：已丢弃 TCP 收到的 %1 字节").arg(m_bridgeDropped));
        return;
    }
    // Logged as sent to the port: the device's side of the bridge shows
    // both ways, 收 from the device and 发 to it.
    sendToEach({0}, bytes);
    // More than 65536 bytes waiting stops reading from TCP until the port reports that it has
    // drained.
    if (m_link->bytesToWrite() > portBehindBytes)
        m_bridge->setReadingPaused(true);
}

void SerialPage::bridgeLost(const QString &why, bool wasConnected)
{
    // The queue that held the port back went with the connection, so this reason is cleared before
    // resumeReading looks at it.
    m_bridgeBehind = false;
    resumeReading();
    m_bridge->setReadingPaused(false);
    // Whole seconds: the integer division drops any rest.
    const QString again = QStringLiteral("%1 秒后重连").arg(TcpBridge::ReconnectMs / 1000);
    // The loss of a working connection is noted each time. Failed attempts repeat at every retry,
    // so just the first of a run is noted; the label below still shows the latest reason.
    if (wasConnected) {
        note(QStringLiteral("桥接：与 %1 的连接已断开，%2").arg(m_bridge->target(), again));
    } else if (!std::exchange(m_bridgeFailureSaid, true)) {
        note(QStringLiteral("桥接：无法连接 %1（%2），每 %3").arg(m_bridge->target(), why, again));
    }
    // If the bridge has been stopped meanwhile, the label keeps what the stop wrote.
    if (m_bridge->isOn())
        LblBridgeStatus->setText(QStringLiteral("未连接：%1（%2）").arg(why, again));
}

// While waiting, the link is asked for its path. Otherwise the path comes from the field, which
// was locked while the port was open and so still names it.
void SerialPage::portLost(const QString &reason)
{
    m_sequence->stop(QStringLiteral("已停止：串口已断开"));
    note(m_link->isWaitingToReopen()
             ? QStringLiteral("串口“%1”已断开：%2；设备回来后将重新打开").arg(m_link->path(), reason)
             : QStringLiteral("串口“%1”已断开：%2").arg(CmbSerialPort->currentText(), reason));
    // Comes before the two steps below, which replace what it sets: during a wait the status names
    // the awaited port, and the button reads "close" because a click then ends the wait.
    showOpen(false);
    if (m_link->isWaitingToReopen())
        log().SetStatus(QStringLiteral("等待 %1 回来…").arg(m_link->path()));
    BtnSerialOpen->setText(m_link->isWaitingToReopen() ? closeCaption : openCaption);
}

void SerialPage::portReopened(const QString &path)
{
    note(QStringLiteral("串口“%1”已重新打开").arg(path));
    // The number is asked for again, because it belongs to the path that came with the signal.
    m_source = capture()->sourceId(path);
    showOpen(true);
    if (CbRts->isChecked())
        m_link->setRts(true);
    if (CbDtr->isChecked())
        m_link->setDtr(true);
}

void SerialPage::showLines(const ModemLines &lines)
{
    LblModemLines->setText(
        QStringLiteral("CTS %1 DSR %2 DCD %3 RI %4")
            .arg(StateText(lines.cts), StateText(lines.dsr), StateText(lines.dcd), StateText(lines.ri)));
}

// Does not look at the box for showing received data, so these entries are written with it
// unticked too.
void SerialPage::note(const QString &text)
{
    textLog().appendLine(AnsiOfText(QStringLiteral("%1 %2").arg(timeNow(), text)));
}

// An empty field falls back to the default, while "0" is a number and is passed on as zero.
void SerialPage::applyFrameGap()
{
    bool ok = false;
    const int gap = EdtFrameGap->text().toInt(&ok);
    m_link->setFrameGap(ok ? gap : SerialLink::DefaultFrameGapMs);
}

QByteArray SerialPage::lineEnd() const
{
    return CmbAtLineEnd->currentData().toByteArray();
}

bool SerialPage::sendCommandBytes(const QByteArray &bytes)
{
    return toolsTarget().sendTo(0, bytes);
}

void SerialPage::BtnAtSendClick()
{
    Guarded([this] {
        const QString command = EdtAtCommand->text();
        // Enter in the field gets here with the port closed, since showOpen disables only the
        // button.
        if (!m_link->isOpen() || command.trimmed().isEmpty())
            return;
        m_history.add(command);
        // The first failed save is shown and kept as the fault, so later commands are neither
        // saved nor reported again.
        if (m_historyFault.isEmpty()) {
            if (const std::optional<QString> fault = m_history.save()) {
                m_historyFault = *fault;
                showResult(*fault);
            }
        }
        // Shown trimmed but sent as typed: " AT" keeps its leading space on the wire and gets the
        // chosen line end.
        startCommands({{command.trimmed(), AnsiOfText(command) + lineEnd()}});
    });
}

void SerialPage::BtnAtRunPresetsClick()
{
    Guarded([this] {
        // The same button stops a run that is under way, a single typed command included.
        if (m_sequence->isRunning()) {
            m_sequence->stop(QStringLiteral("已停止"));
            return;
        }
        const PresetsModel &presets = *SendToolsStore::of(*window()).presets();
        QList<std::pair<QString, QByteArray>> commands;
        for (int row = 0; row < presets.rowCount(); ++row) {
            const Preset &preset = presets.preset(row);
            const std::optional<QByteArray> &bytes = presets.bytes(row);
            const QString name = preset.name.isEmpty() ? preset.hex : preset.name;
            // All presets are checked before anything is sent: bad hex in the third means that the
            // first two are not sent either.
            if (!bytes) {
                showResult(QStringLiteral("预设“%1”的十六进制无效，没有开始").arg(name));
                return;
            }
            // A preset saved without its line end gets the chosen one.
            commands.append({name, endsWithLineEnd(*bytes) ? *bytes : *bytes + lineEnd()});
        }
        startCommands(commands);
    });
}

void SerialPage::startCommands(const QList<std::pair<QString, QByteArray>> &commands)
{
    bool ok = false;
    const int limit = EdtAtTimeLimit->text().toInt(&ok);
    // An empty field or zero gives the default limit instead of a command that times out at once.
    m_sequence->setTimeLimit(ok && limit > 0 ? limit : CommandSequence::DefaultTimeLimitMs);
    const QRegularExpression pattern(EdtAtPattern->text());
    // Checked before the start, so an invalid pattern means that nothing is sent.
    if (!EdtAtPattern->text().isEmpty() && !pattern.isValid()) {
        showResult(QStringLiteral("应答匹配的正则无效：%1").arg(pattern.errorString()));
        return;
    }
    m_sequence->setPattern(pattern);
    QList<CommandSequence::Command> sequence;
    for (const auto &[text, bytes] : commands)
        sequence.append({text, bytes});
    // Only a run of several changes the caption, and it does so before the start, so that
    // commandsFinished finds it even if the run ends inside that call.
    if (sequence.size() > 1)
        BtnAtRunPresets->setText(stopCaption);
    m_sequence->start(sequence);
}

void SerialPage::commandAnswered(const QString &text, const AtAnswer &answer, qint64 elapsedMs)
{
    // Latin-1 turns each byte into one character, so an answer with bytes outside ASCII is still
    // shown in full length.
    showResult(
        QStringLiteral("%1  %2  →  %3  %4 ms").arg(timeNow(), text, QString::fromLatin1(answer.line)).arg(elapsedMs));
}

void SerialPage::commandsFinished(bool completed, const QString &reason)
{
    // Read before the next line resets it. A single command that completed has already shown its
    // answer and needs no closing line; a run of several, or anything broken off, gets its reason.
    const bool wasSequence = BtnAtRunPresets->text() == stopCaption;
    BtnAtRunPresets->setText(runCaption);
    if (wasSequence || !completed)
        showResult(reason);
}

void SerialPage::showResult(const QString &text)
{
    MemoAtResults->appendPlainText(text);
}

// Returning true keeps Up and Down from the field itself. Other keys, and events of other objects,
// go on to the base class.
bool SerialPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == EdtAtCommand && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up) {
            EdtAtCommand->setText(m_history.older(EdtAtCommand->text()));
            return true;
        }
        if (key == Qt::Key_Down) {
            EdtAtCommand->setText(m_history.newer());
            return true;
        }
    }
    return LinkPage::eventFilter(watched, event);
}
