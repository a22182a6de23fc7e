#include "analysis/PagePreparation.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace PagePreparation {
namespace {

// Median letter height the engine reads best at: smaller text is enlarged so
// thin strokes survive, larger (HiDPI) text is shrunk, which saves most of
// the recognition time without losing words.
constexpr double kTargetGlyphHeight = 13.0;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 2.5;
// Near 1 the resampling blurs more than it helps.
constexpr double kKeepScaleWithin = 0.15;
// Letters of median height on a 96 dpi screen at normal reading size.
constexpr double kGlyphHeightAt96Dpi = 9.0;

// The median brightness of each size×size cell.
std::vector<int> cellMedians(Pix *grey, int size, int columns, int rows)
{
    const int width = int(pixGetWidth(grey));
    const int height = int(pixGetHeight(grey));
    const int wpl = int(pixGetWpl(grey));
    const l_uint32 *data = pixGetData(grey);
    std::vector<int> medians(size_t(columns) * size_t(rows), 255);
    std::vector<std::array<int, 256>> histograms(static_cast<size_t>(columns));
    for (int row = 0; row < rows; ++row) {
        for (auto &h : histograms)
            h.fill(0);
        const int top = row * size;
        const int bottom = std::min(height, top + size);
        for (int y = top; y < bottom; ++y) {
            const l_uint32 *line = data + qsizetype(y) * wpl;
            for (int x = 0; x < width; ++x)
                ++histograms[size_t(x / size)][GET_DATA_BYTE(line, x)];
        }
        for (int column = 0; column < columns; ++column) {
            const int cellWidth = std::min(width, (column + 1) * size) - column * size;
            const int half = (cellWidth * (bottom - top) + 1) / 2;
            int seen = 0;
            int median = 0;
            while (median < 255 && (seen += histograms[size_t(column)][size_t(median)]) < half)
                ++median;
            medians[size_t(row) * size_t(columns) + size_t(column)] = median;
        }
    }
    return medians;
}

std::vector<bool> darkCells(Pix *grey, int size, int columns, int rows)
{
    const std::vector<int> medians = cellMedians(grey, size, columns, rows);
    std::vector<bool> dark(medians.size());
    for (size_t i = 0; i < medians.size(); ++i)
        dark[i] = medians[i] < kDarkBackground;
    return dark;
}

} // namespace

PixPointer darkOnLight(Pix *grey, bool *inverted, int blockSize)
{
    if (inverted)
        *inverted = false;
    blockSize = std::max(2, blockSize & ~1);
    const int width = int(pixGetWidth(grey));
    const int height = int(pixGetHeight(grey));
    const int columns = (width + blockSize - 1) / blockSize;
    const int rows = (height + blockSize - 1) / blockSize;
    const std::vector<int> medians = cellMedians(grey, blockSize, columns, rows);
    std::vector<bool> dark(medians.size());
    for (size_t i = 0; i < medians.size(); ++i)
        dark[i] = medians[i] < kDarkBackground;

    // A block is dark background when most of its neighbourhood is.
    std::vector<bool> invert(dark.size(), false);
    bool any = false;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            int darkCount = 0, count = 0;
            for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1); ++r) {
                for (int c = std::max(0, column - 1); c <= std::min(columns - 1, column + 1); ++c) {
                    ++count;
                    darkCount += dark[size_t(r) * size_t(columns) + size_t(c)] ? 1 : 0;
                }
            }
            const bool flip = darkCount * 2 > count;
            invert[size_t(row) * size_t(columns) + size_t(column)] = flip;
            any = any || flip;
        }
    }
    if (!any)
        return PixPointer(pixClone(grey));

    // Where the decision changes between neighbouring blocks, half-size
    // cells decide on their own, so the turned area follows the edge of a
    // panel instead of cutting through the text beside it.
    const int cell = blockSize / 2; // half a block
    const int cellColumns = (width + cell - 1) / cell;
    const int cellRows = (height + cell - 1) / cell;
    const std::vector<bool> darkCell = darkCells(grey, cell, cellColumns, cellRows);
    std::vector<bool> invertCell(darkCell.size(), false);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const bool flip = invert[size_t(row) * size_t(columns) + size_t(column)];
            bool edge = false;
            for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1); ++r) {
                for (int c = std::max(0, column - 1); c <= std::min(columns - 1, column + 1); ++c)
                    edge = edge || invert[size_t(r) * size_t(columns) + size_t(c)] != flip;
            }
            for (int cr = row * 2; cr < std::min(cellRows, row * 2 + 2); ++cr) {
                for (int cc = column * 2; cc < std::min(cellColumns, column * 2 + 2); ++cc) {
                    const size_t at = size_t(cr) * size_t(cellColumns) + size_t(cc);
                    invertCell[at] = edge ? darkCell[at] : flip;
                }
            }
        }
    }

    // A dark grey panel turned around is a light grey one, and the engine's
    // own threshold then often falls between that grey and the page's
    // white: the panel goes black with its text in it. Each turned area is
    // brightened until its background is white, judged by the lightest
    // turned background around it (a block full of text is not background).
    std::vector<int> background(invert.size(), 255);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            int lightest = 0;
            for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1); ++r) {
                for (int c = std::max(0, column - 1); c <= std::min(columns - 1, column + 1); ++c) {
                    const size_t block = size_t(r) * size_t(columns) + size_t(c);
                    if (invert[block])
                        lightest = std::max(lightest, 255 - medians[block]);
                }
            }
            background[size_t(row) * size_t(columns) + size_t(column)] = lightest >= 128 ? lightest : 255;
        }
    }

    PixPointer result(pixCopy(nullptr, grey));
    if (!result)
        return nullptr;
    const int wpl = int(pixGetWpl(result.get()));
    l_uint32 *data = pixGetData(result.get());
    for (int y = 0; y < height; ++y) {
        l_uint32 *line = data + qsizetype(y) * wpl;
        const size_t rowOffset = size_t(y / cell) * size_t(cellColumns);
        const size_t blockRow = size_t(y / blockSize) * size_t(columns);
        for (int x = 0; x < width; ++x) {
            if (invertCell[rowOffset + size_t(x / cell)]) {
                const int level = background[blockRow + size_t(x / blockSize)];
                const int turned = 255 - int(GET_DATA_BYTE(line, x));
                SET_DATA_BYTE(line, x, std::min(255, turned * 255 / level));
            }
        }
    }
    if (inverted)
        *inverted = true;
    return result;
}

int medianGlyphHeight(Pix *darkOnLightGrey)
{
    PixPointer binary(pixThresholdToBinary(darkOnLightGrey, 128));
    if (!binary)
        return 0;
    BOXA *boxes = pixConnCompBB(binary.get(), 8);
    if (!boxes)
        return 0;
    std::vector<int> heights;
    const int count = int(boxaGetCount(boxes));
    heights.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
        // Dots, rules, icons and filled panels are not letters.
        if (h >= 4 && h <= 200 && w <= 3 * h)
            heights.push_back(h);
    }
    boxaDestroy(&boxes);
    // A few shapes are more likely an icon or a logo than text.
    if (heights.size() < 8)
        return 0;
    std::nth_element(heights.begin(), heights.begin() + qsizetype(heights.size() / 2), heights.end());
    return heights[heights.size() / 2];
}

int blockSizeFor(int glyphHeight)
{
    if (glyphHeight <= kGlyphHeightAt96Dpi)
        return kBlockSize;
    return int(std::lround(kBlockSize * glyphHeight / kGlyphHeightAt96Dpi)) & ~1;
}

double scaleFor(int glyphHeight, qint64 pixels)
{
    if (glyphHeight <= 0)
        return 1.0;
    double scale = std::clamp(kTargetGlyphHeight / glyphHeight, kMinScale, kMaxScale);
    if (scale > 1.0 && pixels > 0)
        scale = std::max(1.0, std::min(scale, std::sqrt(double(kMaxScaledPixels) / double(pixels))));
    return std::abs(scale - 1.0) < kKeepScaleWithin ? 1.0 : scale;
}

std::optional<Page> prepare(Pix *grey)
{
    Page page;
    page.image = darkOnLight(grey, &page.invertedRegions);
    if (!page.image)
        return std::nullopt;
    page.glyphHeight = medianGlyphHeight(page.image.get());
    // Body text decides the letter size even where a heading came out hollow,
    // so the first pass is good enough to size the blocks of the second.
    if (page.invertedRegions && blockSizeFor(page.glyphHeight) > kBlockSize) {
        page.image = darkOnLight(grey, &page.invertedRegions, blockSizeFor(page.glyphHeight));
        if (!page.image)
            return std::nullopt;
        page.glyphHeight = medianGlyphHeight(page.image.get());
    }
    page.scale = scaleFor(page.glyphHeight, qint64(pixGetWidth(grey)) * pixGetHeight(grey));
    if (page.scale != 1.0) {
        PixPointer scaled(pixScale(page.image.get(), float(page.scale), float(page.scale)));
        if (!scaled)
            return std::nullopt;
        page.image = std::move(scaled);
    }
    const double glyph = page.glyphHeight > 0 ? page.glyphHeight * page.scale : kGlyphHeightAt96Dpi;
    page.dpi = std::clamp(int(std::lround(96.0 * glyph / kGlyphHeightAt96Dpi)), 70, 600);
    return page;
}

} // namespace PagePreparation
