#pragma once

class QObject;

/* A page's handlers end with the page. A widget deletes its children only
   after its own fields have gone, and a child such as the page's socket may
   still raise events as it goes (the server drops its connections): called
   first in a page's destructor, this disconnects every descendant from the
   page, so that none of those events reaches a handler of a page half gone. */
void EndPageHandlers(QObject &page);
