/*
 * Turns the service's upload answer into an UploadResult: id, status and error are each read as
 * optional strings, and httpStatus stays 0 for the sender to fill in.
 */
#include "UploadResult.h"

#include "ServiceJson.h"

UploadResult UploadResult::fromJson(const QByteArray &body)
{
    const QJsonObject object = ServiceJson::objectFromBody(body);
    UploadResult result;
    result.id = ServiceJson::optionalString(object, QStringLiteral("id"));
    result.status = ServiceJson::optionalString(object, QStringLiteral("status"));
    result.error = ServiceJson::optionalString(object, QStringLiteral("error"));
    return result;
}
