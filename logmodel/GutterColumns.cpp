/*
 * Keeps one settings object as the capture's direct child, found again by type, and emits
 * changed() only when a flag really changes.
 */
#include "GutterColumns.h"

#include "Capture.h"

GutterColumns *GutterColumns::of(Capture *capture)
{
    auto *columns = capture->findChild<GutterColumns *>(QString(), Qt::FindDirectChildrenOnly);
    // The capture, as parent, deletes it.
    return columns ? columns : new GutterColumns(capture);
}

GutterColumns::GutterColumns(Capture *capture) : QObject(capture) {}

void GutterColumns::setTime(bool shown)
{
    if (shown == m_time)
        return;
    m_time = shown;
    emit changed();
}

void GutterColumns::setSource(bool shown)
{
    if (shown == m_source)
        return;
    m_source = shown;
    emit changed();
}
