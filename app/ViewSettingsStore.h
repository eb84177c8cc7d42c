#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class LogView;
class QTimer;
class QWidget;

/* What each log view of the window shows, kept between runs in views.json
   under the user's configuration folder, by the view's object name: the
   switches of its menu (显示时间, 显示来源, 自动换行, 字节间加空格,
   显示发送的数据, 显示连接事件) and its 编码. Read when the window is made,
   before it shows, and written soon after a switch changes. Without a
   file every view starts as it always did. A file that cannot be read is
   kept as it is: the views start as without one, each page's text log says
   which file and why, and nothing is written over it in this run. */
class ViewSettingsStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ViewSettingsStore)

public:
    // Reads the file and applies it to every log view of window, and
    // follows their switches from then on.
    static ViewSettingsStore &attach(QWidget &window);
    static QString path();

    // The switches kept, by the texts of their actions.
    static const QStringList &switchTexts();
    // Why the file could not be read; empty when it was, or was missing.
    QString fault() const { return m_fault; }

private:
    explicit ViewSettingsStore(QWidget &window);
    void read();
    void apply(LogView &view, const QJsonObject &settings);
    void follow(LogView &view);
    QJsonObject settingsOf(const LogView &view) const;
    void write();

    QList<QPointer<LogView>> m_views;
    QTimer *m_writeTimer;
    QJsonObject m_read;
    QString m_fault;
    bool m_applying = false;
};
