#include "RepeatTool.h"

#include "SendTarget.h"
#include "SendToolsPanel.h"

#include <QIntValidator>
#include <QPointer>
#include <QTimer>

namespace {
const QString startCaption = QStringLiteral("开始重复");
const QString stopCaption = QStringLiteral("停止");
const QString refusedStyle = QStringLiteral("background: #ffc8c8");
} // namespace

RepeatTool::RepeatTool(SendToolsPanel &panel) : QWidget(&panel), m_panel(&panel), m_timer(new QTimer(this))
{
    setupUi(this);
    RepeatPeriod->setValidator(new QIntValidator(1, LongestPeriodMs, RepeatPeriod));
    RepeatCount->setValidator(new QIntValidator(0, std::numeric_limits<int>::max(), RepeatCount));
    RepeatHint->setText(QStringLiteral("周期 1 至 %1 毫秒，发送 HEX 栏的内容").arg(LongestPeriodMs));
    m_timer->setObjectName(QStringLiteral("RepeatTimer"));
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);

    connect(BtnRepeat, &QPushButton::clicked, this, &RepeatTool::BtnRepeatClick);
    connect(m_timer, &QTimer::timeout, this, &RepeatTool::sendDue);
    connect(RepeatPeriod, &QLineEdit::textChanged, this, &RepeatTool::showPeriodHint);
    connect(RepeatCount, &QLineEdit::textChanged, this, [this] {
        RepeatCount->setStyleSheet(RepeatCount->hasAcceptableInput() || RepeatCount->text().isEmpty() ? QString()
                                                                                                      : refusedStyle);
    });
    connect(&panel.target(), &SendTarget::stopped, this, [this](const QString &reason) {
        if (running())
            stop(reason);
    });
}

void RepeatTool::showPeriodHint()
{
    const bool valid = RepeatPeriod->hasAcceptableInput();
    RepeatPeriod->setStyleSheet(valid ? QString() : refusedStyle);
    RepeatPeriod->setToolTip(valid ? QString() : QStringLiteral("周期须为 1 至 %1 的整数毫秒").arg(LongestPeriodMs));
}

void RepeatTool::BtnRepeatClick()
{
    if (running()) {
        stop(QStringLiteral("已停止：已手动停止"));
        return;
    }
    if (!RepeatPeriod->hasAcceptableInput()) {
        showPeriodHint();
        m_panel->showStatus(QStringLiteral("周期非法：须为 1 至 %1 的整数毫秒").arg(LongestPeriodMs));
        return;
    }
    if (!RepeatCount->text().isEmpty() && !RepeatCount->hasAcceptableInput()) {
        m_panel->showStatus(QStringLiteral("次数非法：须为 0 或正整数"));
        return;
    }
    if (!m_panel->target().canSend()) {
        m_panel->showStatus(QStringLiteral("未开始：没有可发送的连接"));
        return;
    }
    m_limit = RepeatCount->text().toLongLong();
    ++m_run;
    m_made = 0;
    m_sent = 0;
    m_failed = 0;
    showSent();
    m_clock.start();
    m_schedule.emplace(0, RepeatPeriod->text().toLongLong());
    BtnRepeat->setText(stopCaption);
    RepeatPeriod->setEnabled(false);
    RepeatCount->setEnabled(false);
    m_panel->showStatus(QStringLiteral("正在重复发送"));
    sendDue();
}

void RepeatTool::stop(const QString &reason)
{
    m_timer->stop();
    m_schedule.reset();
    BtnRepeat->setText(startCaption);
    RepeatPeriod->setEnabled(true);
    RepeatCount->setEnabled(true);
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
    RepeatSent->setText(m_failed == 0 ? QStringLiteral("已发送：%1 次").arg(m_sent)
                                      : QStringLiteral("已发送：%1 次，%2 次未能发出").arg(m_sent).arg(m_failed));
}
