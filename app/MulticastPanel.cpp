#include "MulticastPanel.h"

#include "SocketAddress.h"
#include "UdpSocket.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

MulticastPanel::MulticastPanel(TUdpSocket &socket, LogLine log, QWidget *parent)
    : QWidget(parent), m_socket(socket), m_log(std::move(log))
{
    m_group = new QLineEdit(this);
    m_group->setObjectName(QStringLiteral("EdtMulticastGroup"));
    m_group->setPlaceholderText(QStringLiteral("如 239.1.2.3 或 ff02::1:3"));
    m_interface = new QComboBox(this);
    m_interface->setObjectName(QStringLiteral("CbMulticastInterface"));
    m_hops = new QSpinBox(this);
    m_hops->setObjectName(QStringLiteral("EdtMulticastHops"));
    m_hops->setRange(0, 255);
    m_hops->setValue(1);
    m_join = new QPushButton(QStringLiteral("加入组播组"), this);
    m_join->setObjectName(QStringLiteral("BtnJoinGroup"));
    m_join->setEnabled(false);
    m_joined = new QListWidget(this);
    m_joined->setObjectName(QStringLiteral("ListMulticastGroups"));
    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("组播组："), m_group);
    form->addRow(QStringLiteral("接口："), m_interface);
    form->addRow(QStringLiteral("发送 TTL / 跳数："), m_hops);
    form->addRow(m_join);
    form->addRow(m_joined);
    fillInterfaces();
    connect(m_join, &QPushButton::clicked, this, &MulticastPanel::join);
    connect(m_hops, &QSpinBox::valueChanged, this, [this](int hops) {
        if (m_socket.Active())
            m_socket.SetMulticastHops(hops);
    });
}

void MulticastPanel::fillInterfaces()
{
    for (const TUdpSocket::Interface &each : TUdpSocket::Interfaces())
        m_interface->addItem(each.name, each.index);
}

void MulticastPanel::bound()
{
    m_join->setEnabled(true);
    m_socket.SetMulticastHops(m_hops->value());
}

void MulticastPanel::closed()
{
    m_join->setEnabled(false);
    if (m_joined->count() > 0)
        m_log(QStringLiteral("已离开 %1 个组播组").arg(m_joined->count()));
    m_joined->clear();
}

void MulticastPanel::join()
{
    const QString text = m_group->text().trimmed();
    const std::optional<SocketAddress> group = SocketAddress::parseHost(text);
    const QString interfaceName = m_interface->currentText();
    if (!group || !TUdpSocket::IsMulticast(*group)) {
        m_log(QStringLiteral("加入组播组失败：“%1”不是组播地址").arg(text));
        return;
    }
    const std::optional<SocketError> failure = m_socket.JoinGroup(*group, m_interface->currentData().toUInt());
    if (failure) {
        m_log(QStringLiteral("加入组播组 %1（接口 %2）失败：%3").arg(group->hostText(), interfaceName, failure->text));
        return;
    }
    m_socket.SetMulticastHops(m_hops->value());
    const QString joined = QStringLiteral("%1（接口 %2）").arg(group->hostText(), interfaceName);
    m_joined->addItem(joined);
    m_log(QStringLiteral("已加入组播组 ") + joined);
}
