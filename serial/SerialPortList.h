#pragma once

#include <QList>
#include <QObject>
#include <QString>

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

/* The system's serial ports, looked at again every RefreshMs: changed()
   tells of a device plugged in or taken away. The system says nothing of
   its own, and reading the list costs a look at a few folders of sysfs. */
class SerialPortList final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SerialPortList)

public:
    static constexpr int RefreshMs = 1000;

    explicit SerialPortList(QObject *parent = nullptr);
    ~SerialPortList() override;

    QList<SerialPortEntry> ports() const { return m_ports; }
    // The system's ports now, sorted by path.
    static QList<SerialPortEntry> current();

signals:
    void changed();

private:
    void refresh();

    QTimer *m_timer;
    QList<SerialPortEntry> m_ports;
};
