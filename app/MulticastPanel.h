#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QListWidget;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TUdpSocket;

// The UDP page's "组播": joins a multicast group (IPv4 or IPv6) on one of
// the machine's interfaces, so that datagrams to it come as any others,
// and sets the TTL (hop limit) of what is sent to a group. Joined while
// the page is bound; closing the port leaves every group. Each join, and
// each failure, is a line in the page's log.
class MulticastPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(MulticastPanel)

public:
    using LogLine = std::function<void(const QString &line)>;
    MulticastPanel(TUdpSocket &socket, LogLine log, QWidget *parent = nullptr);

    // The page has bound its port: the TTL applies from now on.
    void bound();
    // The page has closed its port, and left its groups with it.
    void closed();
    // Joins the group typed on the interface chosen.
    void join();

private:
    void fillInterfaces();

    TUdpSocket &m_socket;
    LogLine m_log;
    QLineEdit *m_group;
    QComboBox *m_interface;
    QSpinBox *m_hops;
    QPushButton *m_join;
    QListWidget *m_joined;
};
