#include "FirstPaintReport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <chrono>
#include <cstdio>

namespace {

/* The first paint event starts the first frame; the widgets' backing store
   paints all of them and flushes within the same dispatch, so the frame is
   done once the event loop next runs a posted call. */
class FirstPaintFilter final : public QObject
{
public:
    explicit FirstPaintFilter(QObject *parent) : QObject(parent) {}
    Q_DISABLE_COPY(FirstPaintFilter)

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QMetaObject::invokeMethod(this, &FirstPaintFilter::report, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void report()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("first_paint_ns=%lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        QCoreApplication::instance()->removeEventFilter(this);
        deleteLater();
    }

    bool m_seen = false;
};

} // namespace

void ReportFirstPaintIfAsked()
{
    if (qEnvironmentVariableIsEmpty("KESTROVA_REPORT_FIRST_PAINT"))
        return;
    QCoreApplication *application = QCoreApplication::instance();
    application->installEventFilter(new FirstPaintFilter(application));
}
