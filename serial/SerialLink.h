#pragma once

#include "ModemLines.h"
#include "SerialSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class QSerialPort;
class QTimer;

/* One serial port as the serial page uses it, on the GUI thread's loop.
   Bytes that arrive with less than the frame gap between them are handed
   on as one chunk, so that a device's answer is one chunk with its time;
   a gap of 0 hands on each read as it comes. The input lines are read
   every PollMs while the device can report them; one that cannot (a
   pseudo-terminal) gives them as unknown once, and is not asked again.
   When the device goes away, the link says so once and, while it reopens,
   looks every ReopenMs for the same device (the same USB serial number, or
   else the same path) and opens it again with the same settings. */
class SerialLink final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SerialLink)

public:
    static constexpr int DefaultFrameGapMs = 10;
    static constexpr int PollMs = 100;
    // Looking for a device by its serial number reads the system's list of ports.
    static constexpr int ReopenMs = 500;
    static constexpr int BreakMs = 250;
    // A chunk is handed on once this large, gap or not.
    static constexpr qsizetype MaxChunkBytes = 256 * 1024;

    explicit SerialLink(QObject *parent = nullptr);
    ~SerialLink() override;

    // Opens path (a port's name such as ttyUSB0, or a path such as
    // /dev/pts/3) with settings: nothing, or why not in Chinese with the
    // system's own words after it.
    std::optional<QString> open(const QString &path, const SerialSettings &settings);
    // Closes the port, and stops waiting for it to come back.
    void close();
    bool isOpen() const;
    // Gone, and looked for to be opened again.
    bool isWaitingToReopen() const;
    QString path() const { return m_path; }
    SerialSettings settings() const { return m_settings; }

    // Queues bytes to send: whether the port took them.
    bool write(const QByteArray &bytes);
    qint64 bytesToWrite() const;

    void setFrameGap(int ms);
    int frameGap() const { return m_frameGapMs; }
    // Whether a device that goes away is waited for; false stops waiting.
    void setReopens(bool reopens);
    // While paused, bytes wait in the port and then in the system.
    void setReadingPaused(bool paused);

    // Whether the device took the change (a pseudo-terminal has no such lines).
    bool setRts(bool on);
    bool setDtr(bool on);
    // Holds the line in BREAK for BreakMs: whether the device took it.
    bool sendBreak();
    ModemLines lines() const { return m_lines; }

    // The system's descriptor, for tests that read the settings back.
    qintptr handle() const;

signals:
    void received(const QByteArray &chunk);
    void linesChanged(const ModemLines &lines);
    // Every queued byte has been handed to the system.
    void drained();
    // The device has gone (unplugged, or its far end closed), and why.
    void lost(const QString &reason);
    // The device is back at path and open again.
    void reopened(const QString &path);
    // A write failed, the link staying open.
    void writeFailed(const QString &reason);

private:
    void readWaiting();
    void flushChunk();
    void pollLines();
    void portFailed();
    void tryReopen();
    std::optional<QString> openPort(const QString &path);
    void setLines(const ModemLines &lines);
    bool setOutputLine(bool (QSerialPort::*set)(bool), bool on);

    QSerialPort *m_port;
    QTimer *m_gapTimer;
    QTimer *m_linesTimer;
    QTimer *m_reopenTimer;
    QTimer *m_breakTimer;
    QByteArray m_pending;
    QString m_path;
    QString m_serialNumber;
    // Why the device went, between its failure and the close that follows.
    QString m_failure;
    bool m_failing = false;
    SerialSettings m_settings;
    ModemLines m_lines;
    int m_frameGapMs = DefaultFrameGapMs;
    bool m_reopens = true;
    bool m_paused = false;
};

// The port's failure in Chinese, with the system's words after it.
QString SerialFailureText(const QSerialPort &port);
