#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

// One of the system's serial ports, with what tells it from the others.
struct SerialPortEntry
{
    QString path; // /dev/ttyUSB0
    QString name; // ttyUSB0
    QString description;
    QString manufacturer;
    QString vendorProduct; // "0403:6001" for a USB device, else empty
    QString serialNumber;

    // The path, then what is known of the device: "/dev/ttyUSB0 — FT232R
    // USB UART · FTDI · 0403:6001 · A50285BI".
    QString label() const;
    bool operator==(const SerialPortEntry &other) const;
};

/* The system's serial ports, looked at again when /dev changes (a device
   node made or removed), RefreshMs after the last change of a burst:
   changed() tells of a device plugged in or taken away. Reading the list
   costs some milliseconds of sysfs, so it is not read on a clock. */
class SerialPortList final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SerialPortList)

public:
    static constexpr int RefreshMs = 200;

    explicit SerialPortList(QObject *parent = nullptr);
    ~SerialPortList() override;

    QList<SerialPortEntry> ports() const { return m_ports; }
    // The system's ports now, sorted by path.
    static QList<SerialPortEntry> current();

signals:
    void changed();

private:
    void refresh();

    QFileSystemWatcher *m_watcher;
    QTimer *m_timer;
    QList<SerialPortEntry> m_ports;
};
