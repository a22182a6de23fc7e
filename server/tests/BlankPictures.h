#pragma once

#include <QByteArray>

// Pictures that declare far more pixels than their files hold, as bombs
// sent to the service are made (see also BlankPng.h).

// A JPEG of the given size whose pixels are all black: a few hundred
// kilobytes that declare hundreds of megabytes of pixels. components 1
// (grey) or 3 (colour, no subsampling); progressive images are written in
// several scans, so a decoder must keep all their coefficients.
QByteArray blankJpeg(int width, int height, int components, bool progressive);

// A WebP of the given size, all black: lossless (the decoder keeps a full
// ARGB buffer) or lossy. Making it takes the whole picture in memory.
QByteArray blankWebp(int width, int height, bool lossless);
