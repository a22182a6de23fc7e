#pragma once

#include "analysis/PixPointer.h"

#include <QtGlobal>

#include <optional>

// Turns a grey screenshot into what the OCR engine reads best: dark text on
// a light background everywhere, at the size the engine is good at.
namespace PagePreparation {

struct Page
{
    PixPointer image; // 8-bit grey, dark on light, scaled
    double scale = 1.0; // image size / original size
    int dpi = 96; // the resolution at which text of this size is normal print
    int glyphHeight = 0; // median height of a letter on the original, 0 when none was found
    bool invertedRegions = false; // some light-on-dark region was turned around
};

// Square blocks whose median brightness decides whether text in them is
// light on dark, on a screen whose letters have the normal size of a 1x
// display; larger text gets proportionally larger blocks (blockSizeFor).
inline constexpr int kBlockSize = 16;
// A block darker than this is a dark background (0 black, 255 white).
inline constexpr int kDarkBackground = 112;

// grey is an 8-bit image; it is not changed. None only when Leptonica
// cannot allocate the copy.
std::optional<Page> prepare(Pix *grey);

// Each block of grey (8-bit, kBlockSize pixels square) turned dark on light
// where its neighbourhood says the background there is dark. The blocks are
// decided together with their eight neighbours, so a large bold letter does
// not count as a dark background.
PixPointer darkOnLight(Pix *grey, bool *inverted = nullptr, int blockSize = kBlockSize);

// The block size for a screen whose letters have this median height: the
// strokes of a bold heading on a 2x screen are as wide as a 1x block, and a
// block inside one would be taken for dark background and turned, leaving
// the letters hollow.
int blockSizeFor(int glyphHeight);

// Median height of letter-sized dark shapes in a dark-on-light grey image;
// 0 when there is nothing letter-like.
int medianGlyphHeight(Pix *darkOnLightGrey);

// The factor that brings letters of this median height to the height the
// engine reads best; 1 when the gain would not be worth the resampling. An
// image of this many pixels is never enlarged past kMaxScaledPixels.
double scaleFor(int glyphHeight, qint64 pixels);

// Enlarging a huge picture of tiny text must not take gigabytes.
inline constexpr qint64 kMaxScaledPixels = 40'000'000;

} // namespace PagePreparation
