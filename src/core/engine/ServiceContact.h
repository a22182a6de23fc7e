#pragma once

#include "core/service/ServiceAttempt.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What one run learned about the service from its calls: whether any of
// them got an answer, whether any found nobody answering, and whether one
// was not sent because the address itself is wrong.
struct ServiceContact
{
    bool reached = false;
    bool unreachable = false;
    std::optional<QString> notSent;
    // A busy service said when to ask again.
    std::optional<QDateTime> retryNotBefore;

    template<typename T>
    void note(const ServiceAttempt<T> &attempt)
    {
        if (attempt.error && attempt.error->retryAfter())
            waitUntil(QDateTime::currentDateTimeUtc().addSecs(attempt.error->retryAfter()->count()));
        if (attempt.reachedService()) {
            reached = true;
            return;
        }
        const ServiceError &error = *attempt.error;
        if (error.isUnreachable())
            unreachable = true;
        else if (error.kind() == ServiceError::Kind::invalidUrl
                 || error.kind() == ServiceError::Kind::insecureTransport)
            notSent = error.description();
    }

    void add(const ServiceContact &other)
    {
        reached = reached || other.reached;
        unreachable = unreachable || other.unreachable;
        if (other.notSent)
            notSent = other.notSent;
        if (other.retryNotBefore)
            waitUntil(*other.retryNotBefore);
    }

    void waitUntil(const QDateTime &at)
    {
        if (!retryNotBefore || *retryNotBefore < at)
            retryNotBefore = at;
    }
};
