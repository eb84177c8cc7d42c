#pragma once

#include <QStringView>

// The application title: the caption of the default error report. It is not
// Qt's application display name, which Qt under X11 appends to every
// window's title ("Kestrova — …"), boxes included.
inline constexpr QStringView ApplicationTitle = u"KestrovaGPRS测试";
