/*
 * Runs one serial port: it joins reads into chunks, polls the input lines, times a break and
 * reopens a lost device. Bytes go from readyRead through readWaiting(), which emits them at once
 * or holds them in m_pending until the gap timer or the size limit calls flushChunk(). A fatal
 * error is queued to portFailed(), which delivers what was read, closes the port and may start the
 * reopen timer. tryReopen() then uses the same openPort() as open(), with the settings, path and
 * serial number remembered from before.
 */
#include "SerialLink.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {
// What the port may hold while reading is paused, before the system holds
// the rest and, with flow control, the device waits.
constexpr qint64 readBufferBytes = qint64(1) << 20;

// The port's entry in the system's list, where it has one.
std::optional<QSerialPortInfo> infoOf(const QString &path)
{
    // Resolves symbolic links, so a link to a device finds that device's entry. It is empty for a
    // path that does not exist, hence the check below before comparing.
    const QString location = QFileInfo(path).canonicalFilePath();
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (info.portName() == path || info.systemLocation() == path
            || (!location.isEmpty() && QFileInfo(info.systemLocation()).canonicalFilePath() == location))
            return info;
    }
    return std::nullopt;
}

QString chineseReason(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("设备不存在");
    case QSerialPort::PermissionError:
        return QStringLiteral("没有访问权限，或设备正被其他程序使用");
    case QSerialPort::OpenError:
        return QStringLiteral("设备已经打开");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("设备不支持所选的设置");
    case QSerialPort::ResourceError:
        return QStringLiteral("设备已不可用");
    case QSerialPort::WriteError:
        return QStringLiteral("写入失败");
    case QSerialPort::ReadError:
        return QStringLiteral("读取失败");
    case QSerialPort::TimeoutError:
        return QStringLiteral("超时");
    case QSerialPort::NotOpenError:
        return QStringLiteral("设备未打开");
    case QSerialPort::NoError:
    case QSerialPort::UnknownError:
        break;
    }
    return QStringLiteral("未知错误");
}
} // namespace

QString SerialFailureText(const QSerialPort &port)
{
    const QString system = port.errorString();
    return system.isEmpty() ? chineseReason(port.error())
                            : QStringLiteral("%1（%2）").arg(chineseReason(port.error()), system);
}

SerialLink::SerialLink(QObject *parent)
    : QObject(parent), m_port(new QSerialPort(this)), m_gapTimer(new QTimer(this)), m_linesTimer(new QTimer(this)),
      m_reopenTimer(new QTimer(this)), m_breakTimer(new QTimer(this))
{
    m_port->setReadBufferSize(readBufferBytes);
    m_gapTimer->setSingleShot(true);
    // A gap of a few milliseconds is the whole point of the timer.
    m_gapTimer->setTimerType(Qt::PreciseTimer);
    m_linesTimer->setInterval(PollMs);
    m_reopenTimer->setInterval(ReopenMs);
    m_breakTimer->setSingleShot(true);
    m_breakTimer->setInterval(BreakMs);

    connect(m_port, &QSerialPort::readyRead, this, &SerialLink::readWaiting);
    connect(m_port, &QSerialPort::bytesWritten, this, [this] {
        // bytesWritten comes for each part written; only the part that empties the buffer counts
        // as drained.
        if (m_port->bytesToWrite() == 0)
            emit drained();
    });
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // A device unplugged fails with EIO; a terminal whose far end has
        // closed reads as ended, which the port calls a read error (with a
        // stale errno), and which would go on being ready to read for ever.
        if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
            // The error may be raised again before the queued call runs; only the first one sets
            // the reason and queues portFailed().
            if (!m_failing) {
                m_failing = true;
                m_failure =
                    error == QSerialPort::ResourceError ? SerialFailureText(*m_port) : QStringLiteral("设备已断开");
                // Closed after the port's own handler has returned.
                QMetaObject::invokeMethod(this, &SerialLink::portFailed, Qt::QueuedConnection);
            }
        } else if (error == QSerialPort::WriteError) {
            const QString reason = SerialFailureText(*m_port);
            // Cleared once its text is taken, since pollLines() takes any error still set to mean
            // that the lines cannot be read.
            m_port->clearError();
            emit writeFailed(reason);
        }
    });
    connect(m_gapTimer, &QTimer::timeout, this, &SerialLink::flushChunk);
    connect(m_linesTimer, &QTimer::timeout, this, &SerialLink::pollLines);
    connect(m_reopenTimer, &QTimer::timeout, this, &SerialLink::tryReopen);
    connect(m_breakTimer, &QTimer::timeout, this, [this] {
        if (m_port->isOpen())
            m_port->setBreakEnabled(false);
    });
}

SerialLink::~SerialLink() = default;

std::optional<QString> SerialLink::open(const QString &path, const SerialSettings &settings)
{
    // May emit received() with the old port's last bytes before the new one is opened, and ends
    // any wait to reopen.
    close();
    m_settings = settings;
    const std::optional<QSerialPortInfo> info = infoOf(path);
    // Kept for tryReopen(), which can then find the device under another name. Empty when the
    // system lists no such port or gives no number.
    m_serialNumber = info ? info->serialNumber() : QString();
    const std::optional<QString> failure = openPort(path);
    if (!failure)
        m_path = path;
    return failure;
}

std::optional<QString> SerialLink::openPort(const QString &path)
{
    m_port->setPortName(path);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QString reason = SerialFailureText(*m_port);
        m_port->clearError();
        return reason;
    }
    // Set once open: the settings of a closed port are only remembered.
    const bool set = m_port->setBaudRate(m_settings.baudRate) && m_port->setDataBits(m_settings.dataBits)
        && m_port->setParity(m_settings.parity) && m_port->setStopBits(m_settings.stopBits)
        && m_port->setFlowControl(m_settings.flowControl);
    // The chain above ends at the first setting refused, so the port's error is about that one.
    // The port is not left open with half its settings.
    if (!set) {
        const QString reason = SerialFailureText(*m_port);
        m_port->clearError();
        m_port->close();
        return reason;
    }
    // A pause does not carry over to a port newly opened or reopened.
    m_paused = false;
    m_lines = ModemLines();
    pollLines();
    return std::nullopt;
}

void SerialLink::close()
{
    m_reopenTimer->stop();
    m_linesTimer->stop();
    m_breakTimer->stop();
    if (m_port->isOpen()) {
        // Done before closing, since closing discards what the port has buffered. What this adds
        // to m_pending goes out with the flush below, without waiting for the gap.
        readWaiting();
        m_port->close();
    }
    flushChunk();
    m_path.clear();
    setLines(ModemLines());
}

bool SerialLink::isOpen() const
{
    return m_port->isOpen();
}

bool SerialLink::isWaitingToReopen() const
{
    return m_reopenTimer->isActive();
}

bool SerialLink::write(const QByteArray &bytes)
{
    // True means the port took all the bytes into its buffer, not that they have gone out;
    // drained() tells that.
    return m_port->isOpen() && m_port->write(bytes) == bytes.size();
}

qint64 SerialLink::bytesToWrite() const
{
    // -1 tells a closed port from an open one with nothing left to write, which gives 0.
    return m_port->isOpen() ? m_port->bytesToWrite() : -1;
}

void SerialLink::setFrameGap(int ms)
{
    m_frameGapMs = qMax(0, ms);
    // With no gap to wait for, bytes already held go out now.
    if (m_frameGapMs == 0)
        flushChunk();
}

void SerialLink::setReopens(bool reopens)
{
    m_reopens = reopens;
    // Turned off during a wait, this gives the device up and forgets its path. With the port open,
    // it only decides what the next loss does.
    if (!reopens && m_reopenTimer->isActive()) {
        m_reopenTimer->stop();
        m_path.clear();
    }
}

void SerialLink::setReadingPaused(bool paused)
{
    m_paused = paused;
    // readyRead is not emitted again for bytes already buffered, so they are fetched here rather
    // than left until more arrive.
    if (!paused)
        readWaiting();
}

void SerialLink::readWaiting()
{
    if (m_paused || !m_port->isOpen() || m_port->bytesAvailable() == 0)
        return;
    QByteArray bytes = m_port->readAll();
    if (m_frameGapMs == 0) {
        flushChunk();
        emit received(bytes);
        return;
    }
    if (m_pending.isEmpty())
        m_pending = std::move(bytes);
    else
        m_pending.append(bytes);
    // Starting the timer again restarts it, so the gap counts from the latest bytes: with a gap of
    // 20 ms, reads at 0, 15 and 30 ms go out as one chunk at 50 ms. The size limit keeps a stream
    // without gaps from being held for ever; a chunk may exceed it by part of the last read.
    if (m_pending.size() >= MaxChunkBytes)
        flushChunk();
    else
        m_gapTimer->start(m_frameGapMs);
}

void SerialLink::flushChunk()
{
    m_gapTimer->stop();
    if (m_pending.isEmpty())
        return;
    // Emptied before the signal, so a slot that closes the link or changes the gap does not
    // deliver the same bytes again.
    const QByteArray chunk = std::exchange(m_pending, QByteArray());
    emit received(chunk);
}

void SerialLink::pollLines()
{
    if (!m_port->isOpen())
        return;
    const QSerialPort::PinoutSignals signals_ = m_port->pinoutSignals();
    // The flags alone cannot tell a failed reading from all lines being off; the error can.
    if (m_port->error() != QSerialPort::NoError) {
        // Asked once: a device that cannot tell keeps its lines unknown.
        m_port->clearError();
        m_linesTimer->stop();
        setLines(ModemLines());
        return;
    }
    setLines(ModemLines::of(signals_));
    // Polling starts only after a reading that worked, so openPort() needs just one call to begin
    // it.
    if (!m_linesTimer->isActive())
        m_linesTimer->start();
}

void SerialLink::setLines(const ModemLines &lines)
{
    if (lines == m_lines)
        return;
    m_lines = lines;
    emit linesChanged(m_lines);
}

bool SerialLink::setRts(bool on)
{
    return setOutputLine(&QSerialPort::setRequestToSend, on);
}

bool SerialLink::setDtr(bool on)
{
    return setOutputLine(&QSerialPort::setDataTerminalReady, on);
}

bool SerialLink::setOutputLine(bool (QSerialPort::*set)(bool), bool on)
{
    if (!m_port->isOpen())
        return false;
    // Both output lines come through here; the result is kept before the error is cleared.
    const bool took = (m_port->*set)(on);
    // A refusal is the caller's to tell, once: not an error of the port's.
    m_port->clearError();
    return took;
}

bool SerialLink::sendBreak()
{
    // A break under way is neither restarted nor lengthened: a second request is refused until the
    // timer has ended the first.
    if (!m_port->isOpen() || m_breakTimer->isActive())
        return false;
    const bool set = m_port->setBreakEnabled(true);
    m_port->clearError();
    if (set)
        m_breakTimer->start();
    return set;
}

qintptr SerialLink::handle() const
{
    return m_port->isOpen() ? m_port->handle() : -1;
}

void SerialLink::portFailed()
{
    m_failing = false;
    // The link may have been closed between the error and this queued call; close() has then
    // already delivered the bytes and reset the lines.
    if (!m_port->isOpen())
        return;
    const QString reason = m_failure;
    m_port->clearError();
    // What came before the device went is kept, to the last byte read.
    readWaiting();
    // readWaiting() may have just started the gap timer; flushing here puts those bytes ahead of
    // lost().
    flushChunk();
    m_linesTimer->stop();
    m_breakTimer->stop();
    m_port->close();
    setLines(ModemLines());
    if (m_reopens)
        m_reopenTimer->start();
    else
        m_path.clear();
    // Emitted last, so a slot sees the port closed and isWaitingToReopen() already settled, and
    // may call close() to give up the wait.
    emit lost(reason);
}

void SerialLink::tryReopen()
{
    QString path = m_path;
    // A device known by its number is looked for under any name: lost as /dev/ttyUSB0 and back as
    // /dev/ttyUSB1, it is opened at the new place. Without a number, only the old path is tried.
    if (!m_serialNumber.isEmpty()) {
        const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
        const auto same = std::find_if(ports.begin(), ports.end(), [this](const QSerialPortInfo &info) {
            return info.serialNumber() == m_serialNumber;
        });
        if (same == ports.end())
            return;
        path = same->systemLocation();
    } else if (!QFileInfo::exists(path)) {
        return;
    }
    // The reason is dropped and the timer left running, so a device that is present but cannot be
    // opened yet is tried again at the next tick.
    if (openPort(path))
        return;
    m_reopenTimer->stop();
    // The next loss starts from where the device is now.
    m_path = path;
    emit reopened(path);
}
