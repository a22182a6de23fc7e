#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the popover goes: centred under the pointer (above it when there is
// no room below), always inside the screen's available area, and no taller
// than that area.
namespace PopoverPlacement {

QRect place(const QPoint &cursor, const QSize &size, const QRect &available);

} // namespace PopoverPlacement
