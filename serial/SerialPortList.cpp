/*
 * Reads the system's serial ports and keeps the last list for comparison. A change in /dev starts
 * a single-shot timer, and its timeout runs refresh(), which takes a fresh list from current().
 * The signal goes out only if the two lists differ.
 */
#include "SerialPortList.h"

#include <QFileSystemWatcher>
#include <QSerialPortInfo>
#include <QTimer>

#include <algorithm>

QString SerialPortEntry::label() const
{
    QStringList known;
    for (const QString &part : {description, manufacturer, vendorProduct, serialNumber}) {
        if (!part.isEmpty())
            known.append(part);
    }
    // With nothing known of the device, the path stands alone, without the dash.
    return known.isEmpty() ? path : path + QStringLiteral(" — ") + known.join(QStringLiteral(" · "));
}

bool SerialPortEntry::operator==(const SerialPortEntry &other) const
{
    return path == other.path && name == other.name && description == other.description
        && manufacturer == other.manufacturer && vendorProduct == other.vendorProduct
        && serialNumber == other.serialNumber;
}

SerialPortList::SerialPortList(QObject *parent)
    : QObject(parent), m_watcher(new QFileSystemWatcher(this)), m_timer(new QTimer(this)), m_ports(current())
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(RefreshMs);
    connect(m_timer, &QTimer::timeout, this, &SerialPortList::refresh);
    // A device's node is made in /dev when it is plugged in, and removed when unplugged.
    m_watcher->addPath(QStringLiteral("/dev"));
    // Starting a running timer begins its interval again: changes at 0 and 150 ms give one
    // reading, at 350 ms.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_timer, qOverload<>(&QTimer::start));
}

SerialPortList::~SerialPortList() = default;

QList<SerialPortEntry> SerialPortList::current()
{
    QList<SerialPortEntry> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry entry{info.systemLocation(), info.portName(), info.description(), info.manufacturer(), {},
                              info.serialNumber()};
        // Each number is padded to four hex digits, so vendor 0x403 gives "0403".
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            entry.vendorProduct = QStringLiteral("%1:%2")
                                      .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                      .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        ports.append(entry);
    }
    // refresh() compares the lists position by position, so the same ports in another order would
    // count as a change.
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortEntry &a, const SerialPortEntry &b) { return a.path < b.path; });
    return ports;
}

void SerialPortList::refresh()
{
    QList<SerialPortEntry> now = current();
    if (now == m_ports)
        return;
    // Stored before the signal, so that a slot calling ports() gets the new list.
    m_ports = std::move(now);
    emit changed();
}
