#pragma once

#include <QColor>

class QPalette;

// The colour of the lines a page sent, told apart from the received ones,
// which keep the palette's text colour: a dark blue on a light background,
// a light one on a dark background.
QColor SentTextColour(const QPalette &palette);
