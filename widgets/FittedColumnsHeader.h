#pragma once

#include <QHeaderView>
#include <QList>
#include <QMetaObject>
#include <QTimer>

class QTableView;

/* The column titles of a table view that sizes its columns to fit: each
   column as wide as its title and the values of the rows in sight, the last
   one taking the room left. Only the rows in sight are measured, and only
   while the view is shown, on a timer that gathers what happened meanwhile
   (rows in or out, values changed, scrolled, resized, sorted) into one
   fit: the cost of a fit depends on the view's height, never on how many
   rows the model holds. A hidden view is fitted as it is shown again.

   Each title is as wide as its text, only the sorted one wider by the sort
   mark: room for a mark beside every title would make a list of seven
   columns too wide for the window. A click on a title sorts by it. */
class FittedColumnsHeader final : public QHeaderView
{
    Q_OBJECT
    Q_DISABLE_COPY(FittedColumnsHeader)

public:
    // How long a fit waits for more to happen.
    static constexpr int FitDelayMs = 50;

    // Becomes view's horizontal header.
    explicit FittedColumnsHeader(QTableView *view);

    void setModel(QAbstractItemModel *model) override;

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitLater();
    void fitColumns();
    // The widest value of column in the rows from first to last, as the
    // view's delegate measures it.
    int valuesWidth(int column, int first, int last) const;

    QTableView *m_view;
    QObject *m_viewport = nullptr; // compared only, never called
    QTimer m_fit;
    QList<QMetaObject::Connection> m_modelConnections;
};
