#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <utility>

class QProgressDialog;
class QWidget;

// The progress dialog of a log view's work in the background (a save, a
// large copy): shown only once the work has taken a moment, its bar moved
// on a timer from what the work reports, with "取消".
class LogJobProgress final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LogJobProgress)

public:
    // How far the work has got, and its whole, in any unit.
    using Reading = std::function<std::pair<qint64, qint64>()>;

    // The dialog is a child of view, named objectName, with caption title.
    LogJobProgress(QWidget *view, const QString &objectName, const QString &title);

    void start(const QString &label, Reading reading);
    // Closes the dialog.
    void stop();

signals:
    void canceled();

private:
    void show();

    QWidget *m_view;
    QString m_objectName;
    QString m_title;
    Reading m_reading;
    QPointer<QProgressDialog> m_dialog;
    QTimer m_timer;
};
