#include "PageLifetime.h"

#include <QObject>

void EndPageHandlers(QObject &page)
{
    const auto descendants = page.findChildren<QObject *>();
    for (QObject *descendant : descendants)
        descendant->disconnect(&page);
}
