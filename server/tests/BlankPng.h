#pragma once

#include <QByteArray>

// A PNG of the given size, depth (8 or 16) and channels (1 to 4) whose pixels
// are all zero: a few hundred kilobytes that declare hundreds of megabytes of
// pixels. Written a row at a time, so making one costs no more memory than
// the file.
QByteArray blankPng(int width, int height, int bitDepth, int channels, bool interlaced = false);

// A file that passes for such a PNG in its first rows: a real header, about
// rows rows of real image data (all but their last few bytes), and then
// trailer (say, a web page) where the rest of the picture should be.
QByteArray truncatedPng(int width, int height, int bitDepth, int channels, int rows, const QByteArray &trailer);
