#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The service's answer to one screenshot upload. Every member may be missing
// or null.
struct UploadResult
{
    std::optional<QString> id;
    std::optional<QString> status;
    // Set when the service refused the screenshot.
    std::optional<QString> error;
    // The HTTP status the answer came with (not part of the body): a refusal
    // with a 5xx status is the service's trouble, not the screenshot's.
    int httpStatus = 0;

    // Throws ServiceError (decoding) for a body that is not a JSON object or
    // has a known key that is not a string.
    static UploadResult fromJson(const QByteArray &body);
};
