#include "RepeatTool.h"

#include "SendTarget.h"
#include "SendToolsPanel.h"

#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {
const QString startCaption = QStringLiteral("开始重复");
const QString stopCaption = QStringLiteral("停止");
const QString refusedStyle = QStringLiteral("background: #ffc8c8");
} // namespace

RepeatTool::RepeatTool(SendToolsPanel &panel)
    : QWidget(&panel), m_panel(&panel), m_period(new QLineEdit(QStringLiteral("1000"), this)),
      m_count(new QLineEdit(this)), m_button(new QPushButton(startCaption, this)), m_sentLabel(new QLabel(this)),
      m_hint(new QLabel(this)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("RepeatTool"));
    m_period->setObjectName(QStringLiteral("RepeatPeriod"));
    m_period->setValidator(new QIntValidator(1, LongestPeriodMs, m_period));
    m_count->setObjectName(QStringLiteral("RepeatCount"));
    m_count->setValidator(new QIntValidator(0, std::numeric_limits<int>::max(), m_count));
    m_count->setPlaceholderText(QStringLiteral("0 或空：直到停止"));
    m_button->setObjectName(QStringLiteral("BtnRepeat"));
    m_sentLabel->setObjectName(QStringLiteral("RepeatSent"));
    m_sentLabel->setText(QStringLiteral("已发送：0 次"));
    m_hint->setObjectName(QStringLiteral("RepeatHint"));
    m_hint->setText(QStringLiteral("周期 1 至 %1 毫秒，发送 HEX 栏的内容").arg(LongestPeriodMs));
    m_timer->setObjectName(QStringLiteral("RepeatTimer"));
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto *periodLabel = new QLabel(QStringLiteral("周期（毫秒）"), this);
    periodLabel->setBuddy(m_period);
    auto *countLabel = new QLabel(QStringLiteral("次数"), this);
    countLabel->setBuddy(m_count);
    layout->addWidget(periodLabel, 0, 0);
    layout->addWidget(m_period, 0, 1);
    layout->addWidget(countLabel, 0, 2);
    layout->addWidget(m_count, 0, 3);
    layout->addWidget(m_button, 0, 4);
    layout->addWidget(m_hint, 1, 0, 1, 5);
    layout->addWidget(m_sentLabel, 2, 0, 1, 5);
    layout->setRowStretch(3, 1);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(3, 1);

    connect(m_button, &QPushButton::clicked, this, &RepeatTool::BtnRepeatClick);
    connect(m_timer, &QTimer::timeout, this, &RepeatTool::sendDue);
    connect(m_period, &QLineEdit::textChanged, this, &RepeatTool::showPeriodHint);
    connect(m_count, &QLineEdit::textChanged, this, [this] {
        m_count->setStyleSheet(m_count->hasAcceptableInput() || m_count->text().isEmpty() ? QString() : refusedStyle);
    });
    connect(&panel.target(), &SendTarget::stopped, this, [this](const QString &reason) {
        if (running())
            stop(reason);
    });
}

void RepeatTool::showPeriodHint()
{
    const bool valid = m_period->hasAcceptableInput();
    m_period->setStyleSheet(valid ? QString() : refusedStyle);
    m_period->setToolTip(valid ? QString() : QStringLiteral("周期须为 1 至 %1 的整数毫秒").arg(LongestPeriodMs));
}

void RepeatTool::BtnRepeatClick()
{
    if (running()) {
        stop(QStringLiteral("已停止：已手动停止"));
        return;
    }
    if (!m_period->hasAcceptableInput()) {
        showPeriodHint();
        m_panel->showStatus(QStringLiteral("周期非法：须为 1 至 %1 的整数毫秒").arg(LongestPeriodMs));
        return;
    }
    if (!m_count->text().isEmpty() && !m_count->hasAcceptableInput()) {
        m_panel->showStatus(QStringLiteral("次数非法：须为 0 或正整数"));
        return;
    }
    if (!m_panel->target().canSend()) {
        m_panel->showStatus(QStringLiteral("未开始：没有可发送的连接"));
        return;
    }
    m_limit = m_count->text().toLongLong();
    ++m_run;
    m_made = 0;
    m_sent = 0;
    m_failed = 0;
    showSent();
    m_clock.start();
    m_schedule.emplace(0, m_period->text().toLongLong());
    m_button->setText(stopCaption);
    m_period->setEnabled(false);
    m_count->setEnabled(false);
    m_panel->showStatus(QStringLiteral("正在重复发送"));
    sendDue();
}

void RepeatTool::stop(const QString &reason)
{
    m_timer->stop();
    m_schedule.reset();
    m_button->setText(startCaption);
    m_period->setEnabled(true);
    m_count->setEnabled(true);
    m_panel->showStatus(reason);
}

void RepeatTool::sendDue()
{
    if (!running())
        return;
    SendTarget &target = m_panel->target();
    if (!target.canSend()) {
        stop(QStringLiteral("已停止：连接已断开"));
        return;
    }
    // Read at each send: the field may be changed while repeating.
    const auto bytes = HexFieldBytes(target);
    if (!bytes) {
        stop(QStringLiteral("已停止：HEX串非法！"));
        return;
    }
    ++m_made;
    // What went out is counted as the page says: a send to a name goes once
    // the name is looked up, or never.
    target.sendToAllThen(m_panel->withEnding(*bytes), [self = QPointer<RepeatTool>(this), run = m_run](bool sent) {
        if (self)
            self->sendSettled(run, sent);
    });
    // A send that failed may have stopped everything inside the call, and
    // the last one may have been settled already.
    if (!running() || (m_limit > 0 && m_made >= m_limit))
        return;
    const qint64 now = m_clock.elapsed();
    m_schedule->sent(now);
    m_timer->start(int(std::max<qint64>(0, m_schedule->nextDue() - now)));
}

void RepeatTool::sendSettled(quint64 run, bool sent)
{
    // A send of an earlier repeat says nothing of this one.
    if (run != m_run)
        return;
    ++(sent ? m_sent : m_failed);
    showSent();
    if (running() && m_limit > 0 && m_made >= m_limit && m_sent + m_failed == m_made) {
        stop(m_failed == 0 ? QStringLiteral("已完成：共发送 %1 次").arg(m_sent)
                           : QStringLiteral("已完成：共发送 %1 次，%2 次未能发出").arg(m_sent).arg(m_failed));
    }
}

void RepeatTool::showSent()
{
    m_sentLabel->setText(m_failed == 0 ? QStringLiteral("已发送：%1 次").arg(m_sent)
                                       : QStringLiteral("已发送：%1 次，%2 次未能发出").arg(m_sent).arg(m_failed));
}
