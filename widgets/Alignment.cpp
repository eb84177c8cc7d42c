/*
 * Lays out children by their "align" property and does so again whenever their parent is resized.
 * InstallAlignment searches the tree below root, hangs one shared event filter on each parent of
 * an aligned child, marks that parent and aligns it at once. The filter then calls AlignChildren
 * on a Resize. AlignChildren cuts edge children off one free rectangle and gives what remains to
 * "alClient" children.
 */
#include "Alignment.h"

#include <QEvent>
#include <QObject>
#include <QRect>
#include <QWidget>

namespace {

const char alignProperty[] = "align";
// Set on a parent once it follows its children's alignment: a page that
// aligns its own children is not aligned twice by the window it goes into.
const char alignedProperty[] = "alignFollowed";

QString alignOf(const QObject *object)
{
    return object->property(alignProperty).toString();
}

class AlignOnResize final : public QObject
{
public:
    explicit AlignOnResize(QObject *parent) : QObject(parent) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && watched->isWidgetType())
            AlignChildren(static_cast<QWidget *>(watched));
        // False lets the parent handle its own resize as well.
        return false;
    }
};

} // namespace

void AlignChildren(QWidget *parent)
{
    QRect free = parent->contentsRect();
    const auto children = parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        const QString align = alignOf(child);
        if (align == QLatin1String("alTop")) {
            child->setGeometry(free.left(), free.top(), free.width(), child->height());
            free.setTop(free.top() + child->height());
        } else if (align == QLatin1String("alBottom")) {
            // QRect::bottom() is the last row inside the rectangle, hence the + 1. For rows 0 to
            // 99 and a child 20 high the child starts at 99 + 1 - 20 = 80, and the free part then
            // ends at 79.
            child->setGeometry(free.left(), free.bottom() + 1 - child->height(), free.width(), child->height());
            free.setBottom(free.bottom() - child->height());
        }
    }
    for (QWidget *child : children) {
        if (alignOf(child) == QLatin1String("alClient"))
            child->setGeometry(free);
    }
}

void InstallAlignment(QWidget *root)
{
    auto *filter = new AlignOnResize(root);
    QList<QWidget *> parents;
    const auto widgets = root->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        QWidget *parent = widget->parentWidget();
        if (!alignOf(widget).isEmpty() && parent && !parents.contains(parent)) {
            parents.append(parent);
            if (parent->property(alignedProperty).toBool())
                continue;
            parent->setProperty(alignedProperty, true);
            parent->installEventFilter(filter);
            AlignChildren(parent);
        }
    }
}
