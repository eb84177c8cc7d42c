/*
 * Shows a background job's progress in a dialog that a timer updates by calling the job's Reading.
 * start replaces a dialog still open, and stop ends both the timer and the calls to Reading.
 */
#include "LogJobProgress.h"

#include <QProgressDialog>

#include <algorithm>

namespace {

constexpr int kSteps = 1000;
constexpr int kIntervalMs = 100;
// Work that ends sooner shows no dialog.
constexpr int kQuietMs = 400;

} // namespace

LogJobProgress::LogJobProgress(QWidget *view, const QString &objectName, const QString &title)
    : QObject(view), m_view(view), m_objectName(objectName), m_title(title)
{
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LogJobProgress::show);
}

void LogJobProgress::start(const QString &label, Reading reading)
{
    stop();
    m_reading = std::move(reading);
    m_dialog = new QProgressDialog(label, QStringLiteral("取消"), 0, kSteps, m_view);
    m_dialog->setObjectName(m_objectName);
    m_dialog->setWindowTitle(m_title);
    // A full bar must not close or reset the dialog, as the job may still be finishing; stop does
    // that.
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setMinimumDuration(kQuietMs);
    connect(m_dialog, &QProgressDialog::canceled, this, &LogJobProgress::canceled);
    m_dialog->setValue(0);
    m_timer.start();
}

void LogJobProgress::stop()
{
    m_timer.stop();
    // Deleted later because a listener to canceled may call stop while the dialog is still
    // emitting.
    if (m_dialog)
        m_dialog->deleteLater();
    m_dialog = nullptr;
    m_reading = nullptr;
}

void LogJobProgress::show()
{
    if (!m_dialog || !m_reading)
        return;
    const auto [done, total] = m_reading();
    // 50 of 200 gives step 250 of 1000; a total of 0 leaves the bar at its start.
    m_dialog->setValue(total > 0 ? int(std::min(done, total) * kSteps / total) : 0);
}
