/*
 * Projects vectors of one shared length onto a plane for the memory map. toPlane centres the
 * vectors, asks principalAxis for up to two principal axes, projects every centred row onto each
 * axis, and scales each coordinate list to [0, 1] with scaleToUnit. principalAxis runs power
 * iteration through covarianceTimes, which multiplies by the covariance without building it. It
 * keeps each candidate orthogonal to the axes in its found list, so the second call must receive
 * the first axis. normalise both rescales and reports a vector with no length, which ends the
 * search for further axes.
 */
#include "dashboard/Projection.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Projection {
namespace {

// Power iteration stops after this many steps even if the squared change between successive unit
// vectors has not fallen below kConvergence.
constexpr int kMaxIterations = 100;
constexpr double kConvergence = 1e-10;

using Matrix = std::vector<std::vector<double>>;

double dot(const std::vector<double> &a, const std::vector<double> &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

bool normalise(std::vector<double> &v)
{
    const double length = std::sqrt(dot(v, v));
    // A zero vector means nothing is left in any new direction; the caller takes false as no
    // further axis, and no division by zero happens.
    if (length < 1e-300)
        return false;
    for (double &x : v)
        x /= length;
    return true;
}

// v ← Xᵀ(X v): one step towards the dominant eigenvector of the covariance,
// without forming the dimension × dimension matrix.
std::vector<double> covarianceTimes(const Matrix &rows, const std::vector<double> &v)
{
    std::vector<double> result(v.size(), 0.0);
    for (const auto &row : rows) {
        // Summing (row · v) · row over every centred row gives Xᵀ(X v), the covariance times v up
        // to a constant factor that normalise removes.
        const double projection = dot(row, v);
        for (size_t i = 0; i < row.size(); ++i)
            result[i] += projection * row[i];
    }
    return result;
}

// Power iteration, kept orthogonal to the axes already found (deflation).
// An empty result means the data has no spread left in any new direction.
std::vector<double> principalAxis(const Matrix &rows, size_t dimension, const std::vector<std::vector<double>> &found)
{
    // A fixed, uneven start so it is unlikely to be orthogonal to the answer.
    std::vector<double> v(dimension);
    for (size_t i = 0; i < dimension; ++i)
        v[i] = 1.0 + 0.5 * std::sin(double(i) * 1.7 + double(found.size()));
    auto orthogonalise = [&](std::vector<double> &w) {
        for (const auto &axis : found) {
            const double along = dot(w, axis);
            for (size_t i = 0; i < dimension; ++i)
                w[i] -= along * axis[i];
        }
    };
    orthogonalise(v);
    if (!normalise(v))
        return {};
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        std::vector<double> next = covarianceTimes(rows, v);
        // Without re-orthogonalising after every multiplication, rounding would let the vector
        // drift back towards an axis already found and return it again.
        orthogonalise(next);
        if (!normalise(next))
            return {};
        double change = 0;
        for (size_t i = 0; i < dimension; ++i)
            change += (next[i] - v[i]) * (next[i] - v[i]);
        v = std::move(next);
        if (change < kConvergence)
            break;
    }
    // An eigenvector's sign is arbitrary; fix it so the map does not flip
    // between two identical requests.
    const auto largest
        = std::max_element(v.begin(), v.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
    // Example: v = (0.3, -0.9) has -0.9 as its largest magnitude, so it becomes (-0.3, 0.9).
    if (*largest < 0) {
        for (double &x : v)
            x = -x;
    }
    return v;
}

void scaleToUnit(std::vector<double> &values)
{
    if (values.empty())
        return;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double min = *low, range = *high - *low;
    // Example: {2, 4, 6} becomes {0, 0.5, 1}; a list whose values all lie within 1e-12 of each
    // other becomes all 0.5.
    for (double &x : values)
        x = range > 1e-12 ? (x - min) / range : 0.5;
}

} // namespace

QVector<QPointF> toPlane(const QVector<QVector<float>> &vectors)
{
    if (vectors.isEmpty())
        return {};
    // The first vector fixes the dimension, and every other vector is indexed up to that length,
    // so all must share it.
    const size_t dimension = size_t(vectors.first().size());
    const size_t count = size_t(vectors.size());

    std::vector<double> mean(dimension, 0.0);
    for (const auto &v : vectors) {
        for (size_t i = 0; i < dimension; ++i)
            mean[i] += v[qsizetype(i)];
    }
    for (double &m : mean)
        m /= double(count);
    Matrix rows(count, std::vector<double>(dimension));
    for (size_t r = 0; r < count; ++r) {
        for (size_t i = 0; i < dimension; ++i)
            rows[r][i] = vectors[qsizetype(r)][qsizetype(i)] - mean[i];
    }

    std::vector<std::vector<double>> axes;
    std::vector<std::vector<double>> coordinates(2, std::vector<double>(count, 0.0));
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<double> direction = principalAxis(rows, dimension, axes);
        // If the first axis is empty the loop stops before seeking a second, and the zero-filled
        // coordinates all become 0.5 after scaling.
        if (direction.empty())
            break;
        for (size_t r = 0; r < count; ++r)
            coordinates[size_t(axis)][r] = dot(rows[r], direction);
        axes.push_back(std::move(direction));
    }
    scaleToUnit(coordinates[0]);
    scaleToUnit(coordinates[1]);

    QVector<QPointF> points;
    points.reserve(qsizetype(count));
    for (size_t r = 0; r < count; ++r)
        points.append(QPointF(coordinates[0][r], coordinates[1][r]));
    return points;
}

} // namespace Projection
