#pragma once

#include <QRect>

namespace wardkeep {

// The window was laid out in twips, 1440 to the inch.
inline constexpr int TwipsPerInch = 1440;

inline int twipsToPixels(int twips, qreal dpi)
{
    return qRound(twips * dpi / TwipsPerInch);
}

inline QRect twipsRect(int left, int top, int width, int height, qreal dpi)
{
    return QRect(twipsToPixels(left, dpi), twipsToPixels(top, dpi), twipsToPixels(width, dpi),
                 twipsToPixels(height, dpi));
}

} // namespace wardkeep
