#pragma once

#include <QObject>

class Capture;

// Whether the views of a capture show the chunks the page sent beside
// those it received. One for each capture, so that the two views of a
// page agree whichever of them the user switches; off until switched on.
class SentVisibility final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SentVisibility)

public:
    // The capture's own, made at the first call.
    static SentVisibility *of(Capture *capture);

    bool isShown() const { return m_shown; }
    void setShown(bool shown);

signals:
    void changed(bool shown);

private:
    explicit SentVisibility(Capture *capture);

    bool m_shown = false;
};
