#pragma once

#include <leptonica/allheaders.h>

#include <memory>

// A Leptonica image released with its own destructor.
struct PixDeleter
{
    void operator()(Pix *pix) const { pixDestroy(&pix); }
};
using PixPointer = std::unique_ptr<Pix, PixDeleter>;
