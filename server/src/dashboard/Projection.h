#pragma once

#include <QPointF>
#include <QVector>

// Principal-component projection of vectors onto a plane, for the memory map.
namespace Projection {

// Each vector's coordinates on the first two principal axes of the centred
// data, each axis scaled to [0, 1]. Deterministic: the same input gives the
// same picture (fixed start vectors, fixed sign convention). Vectors must share
// one dimension. An axis without spread (one point, identical points) puts
// every point at 0.5 on it.
QVector<QPointF> toPlane(const QVector<QVector<float>> &vectors);

} // namespace Projection
