#pragma once

#include "ChunkLabel.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <vector>

class Capture;
class GutterColumns;
class LogDocument;
class QAbstractScrollArea;
class QAction;

// The column at the left of a log view that gives each chunk's arrival
// time and source at its first line, switched on by the view's context
// menu ("显示时间", "显示来源"), and each chunk's direction, received or
// sent, while the view shows sent chunks too. It sits beside the viewport, in the margin
// it asks the view for, so it stays put when the text scrolls sideways,
// and it is no part of the text: plainText and selections hold the lines
// alone; copies take labels only through labelledText().
//
// Painting costs a look-up of the record for each row in sight.
class LogGutter final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LogGutter)
    // The labels of the rows in sight, top to bottom; empty for a row that
    // does not start a chunk.
    Q_PROPERTY(QStringList labels READ labels)

public:
    LogGutter(QAbstractScrollArea *view, const LogDocument *document);

    // "显示时间" and "显示来源", actions of the view.
    QList<QAction *> switches() const;
    void setCapture(Capture *capture);
    // Whether labels start with the chunk's direction (ChunkLabel), shown
    // whether or not time and source are.
    void setDirectionShown(bool shown);
    // Labels start with the direction from now on, whatever setDirectionShown says.
    void setDirectionAlways();

    bool isShown() const { return !m_format.isEmpty(); }
    // How labels look now, for copies and saves.
    ChunkLabel format() const { return m_format; }
    // The lines that the rows in sight show from their start, top to
    // bottom; -1 for a row that goes on with a wrapped line.
    void showRows(const std::vector<qint64> &lines);
    // Lines of the document from firstLine on, joined with "\n", each with
    // its label (or a blank as wide) and a space before it.
    QString labelledText(const QString &text, qint64 firstLine) const;
    QStringList labels() const { return m_labels; }

signals:
    // The margin the view keeps at its viewport's left for the gutter.
    void widthChanged(int width);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void switchTime(bool shown);
    void switchSource(bool shown);
    void columnsChanged();
    bool takeNewSources();
    void updateFormat();
    void place();
    QString labelOf(qint64 line, ChunkLabel &format) const;
    // The cell a label's direction mark is drawn in, as wide as either mark.
    int markWidth() const;

    QAbstractScrollArea *m_view;
    const LogDocument *m_document;
    QPointer<Capture> m_capture;
    QPointer<GutterColumns> m_columns;
    QAction *m_timeAction;
    QAction *m_sourceAction;
    bool m_time = false;
    bool m_source = false;
    bool m_direction = false;
    bool m_directionAlways = false;
    // The capture's source texts by id, taken in as they appear.
    QStringList m_sources;
    ChunkLabel m_format;
    QStringList m_labels;
    int m_width = 0;
};
