#include "SentVisibility.h"

#include "Capture.h"

SentVisibility *SentVisibility::of(Capture *capture)
{
    auto *visibility = capture->findChild<SentVisibility *>(QString(), Qt::FindDirectChildrenOnly);
    return visibility ? visibility : new SentVisibility(capture);
}

SentVisibility::SentVisibility(Capture *capture) : QObject(capture) {}

void SentVisibility::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit changed(shown);
}
