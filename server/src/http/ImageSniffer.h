#pragma once

#include "core/common/MimeType.h"

#include <QByteArray>
#include <optional>

// The real type of an uploaded image from its magic bytes. Unlike the client's
// four-byte guess this looks at the whole signature, so a RIFF file that is not
// WebP, or text named ".png", is refused rather than stored.
std::optional<ImageType> sniffImageType(const QByteArray &data);
