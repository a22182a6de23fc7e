/*
 * Computes the popover's rectangle from the pointer, the wanted size and the screen's available
 * area, first shrinking the size to fit inside that area.
 */
#include "PopoverPlacement.h"

#include <algorithm>

namespace PopoverPlacement {

namespace {
// Keeps the pointer from sitting on the popover's own edge.
constexpr int kGap = 6;
} // namespace

QRect place(const QPoint &cursor, const QSize &size, const QRect &available)
{
    const int width = std::min(size.width(), available.width());
    const int height = std::min(size.height(), available.height());
    int x = cursor.x() - width / 2;
    int y = cursor.y() + kGap;
    // QRect's bottom() is top plus height minus one, hence the +1; with the area 0 to 1079 tall, y
    // 1006 and height 200 end past 1080, so the popover flips to 794.
    if (y + height > available.bottom() + 1)
        y = cursor.y() - kGap - height;
    x = std::clamp(x, available.left(), available.right() + 1 - width);
    y = std::clamp(y, available.top(), available.bottom() + 1 - height);
    return QRect(x, y, width, height);
}

} // namespace PopoverPlacement
