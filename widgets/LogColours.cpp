#include "LogColours.h"

#include <QPalette>

QColor SentTextColour(const QPalette &palette)
{
    // The views paint their rows on the Button role.
    const bool dark = palette.color(QPalette::Button).lightness() < 128;
    return dark ? QColor(0x8c, 0xb8, 0xff) : QColor(0x15, 0x3e, 0xa8);
}
