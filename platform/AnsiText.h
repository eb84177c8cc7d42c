#pragma once

#include <QByteArray>
#include <QString>

// The program's byte strings are text in code page 936 (GBK): what the
// entry fields hold and what the text logs show.
QByteArray AnsiOfText(const QString &text);
QString TextOfAnsi(const QByteArray &bytes);
