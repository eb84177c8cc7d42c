#pragma once

#include "LogDocument.h"

#include <QList>
#include <QObject>
#include <QPointer>

class Capture;
class QAction;
class QWidget;
class SentVisibility;

// The switches of what a log view's lines show, actions of the view beside
// the gutter's: "显示发送的数据" shows the chunks the page sent among the
// received ones, in both views of the page whichever of them is switched
// (through the capture's SentVisibility); "字节间加空格", in a hex view
// alone and for that view alone, puts a blank between the bytes of its
// hex lines. Both are off until switched on.
class LogContentSwitches final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LogContentSwitches)

public:
    explicit LogContentSwitches(QWidget *view);

    // "显示发送的数据"; a hex view's "字节间加空格" follows it in the
    // view's actions once setCapture() knows the view shows hex.
    QList<QAction *> actions() const;
    void setCapture(Capture *capture, LogDocument::Presentation presentation);

    bool sentShown() const { return m_sentShown; }
    bool hexGrouped() const;

signals:
    void sentShownChanged(bool shown);
    void hexGroupedChanged(bool grouped);

private:
    void switchSent(bool shown);
    void sentChanged(bool shown);
    void offerGrouping(bool offered);

    QWidget *m_view;
    QAction *m_sentAction;
    // Only a hex view has one.
    QAction *m_groupAction = nullptr;
    QPointer<SentVisibility> m_visibility;
    bool m_sentShown = false;
};
