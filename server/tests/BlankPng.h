#pragma once

#include <QByteArray>

// A PNG of the given size, depth (8 or 16) and channels (1 to 4) whose pixels
// are all zero: a few hundred kilobytes that declare hundreds of megabytes of
// pixels. Written a row at a time, so making one costs no more memory than
// the file.
QByteArray blankPng(int width, int height, int bitDepth, int channels, bool interlaced = false);
