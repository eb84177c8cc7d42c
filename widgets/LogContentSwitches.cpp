#include "LogContentSwitches.h"

#include "SentVisibility.h"

#include <QAction>
#include <QWidget>

LogContentSwitches::LogContentSwitches(QWidget *view) : QObject(view), m_view(view)
{
    m_sentAction = new QAction(QStringLiteral("显示发送的数据"), view);
    m_sentAction->setObjectName(QStringLiteral("ShowSentAction"));
    m_sentAction->setCheckable(true);
    connect(m_sentAction, &QAction::toggled, this, &LogContentSwitches::switchSent);
}

QList<QAction *> LogContentSwitches::actions() const
{
    if (m_groupAction)
        return {m_sentAction, m_groupAction};
    return {m_sentAction};
}

bool LogContentSwitches::hexGrouped() const
{
    return m_groupAction && m_groupAction->isChecked();
}

void LogContentSwitches::setCapture(Capture *capture, LogDocument::Presentation presentation)
{
    if (m_visibility)
        disconnect(m_visibility, nullptr, this, nullptr);
    m_visibility = capture ? SentVisibility::of(capture) : nullptr;
    if (m_visibility) {
        // A view switched on before it had a capture brings the switch to
        // a capture that shows no sent chunks yet.
        if (m_sentShown && !m_visibility->isShown())
            m_visibility->setShown(true);
        connect(m_visibility, &SentVisibility::changed, this, &LogContentSwitches::sentChanged);
        sentChanged(m_visibility->isShown());
    }
    offerGrouping(presentation == LogDocument::Presentation::Hex);
}

void LogContentSwitches::switchSent(bool shown)
{
    if (m_visibility)
        m_visibility->setShown(shown);
    else
        sentChanged(shown);
}

void LogContentSwitches::sentChanged(bool shown)
{
    m_sentAction->setChecked(shown);
    if (shown == m_sentShown)
        return;
    m_sentShown = shown;
    emit sentShownChanged(shown);
}

void LogContentSwitches::offerGrouping(bool offered)
{
    if (offered == (m_groupAction != nullptr))
        return;
    if (!offered) {
        const bool wasGrouped = m_groupAction->isChecked();
        delete m_groupAction;
        m_groupAction = nullptr;
        if (wasGrouped)
            emit hexGroupedChanged(false);
        return;
    }
    m_groupAction = new QAction(QStringLiteral("字节间加空格"), m_view);
    m_groupAction->setObjectName(QStringLiteral("GroupHexBytesAction"));
    m_groupAction->setCheckable(true);
    connect(m_groupAction, &QAction::toggled, this, &LogContentSwitches::hexGroupedChanged);
    // Next to the switch of the sent chunks in the view's menu.
    const QList<QAction *> actions = m_view->actions();
    const qsizetype at = actions.indexOf(m_sentAction);
    m_view->insertAction(at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr, m_groupAction);
}
