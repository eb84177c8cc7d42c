#pragma once

#include <QObject>

class Capture;

// Which parts of a chunk's label the gutters of a capture's views show.
// One for each capture, so that the two views of a page agree whichever of
// them the user switches; nothing shown until switched on.
class GutterColumns final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GutterColumns)

public:
    // The capture's own, made at the first call.
    static GutterColumns *of(Capture *capture);

    bool time() const { return m_time; }
    bool source() const { return m_source; }
    void setTime(bool shown);
    void setSource(bool shown);

signals:
    void changed();

private:
    explicit GutterColumns(Capture *capture);

    bool m_time = false;
    bool m_source = false;
};
