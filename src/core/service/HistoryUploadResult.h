#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The answer to one history batch. Every member may be missing or null.
struct HistoryUploadResult
{
    std::optional<qint64> inserted;
    std::optional<qint64> updated;
    std::optional<qint64> skipped;
    std::optional<QString> error;

    // What the batch contributed: inserted plus updated, none counting as 0.
    qint64 stored() const { return inserted.value_or(0) + updated.value_or(0); }

    // Throws ServiceError (decoding) for a body that is not a JSON object or
    // has a known key with the wrong type; other keys are ignored.
    static HistoryUploadResult fromJson(const QByteArray &body);
};
