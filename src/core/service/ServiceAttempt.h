#pragma once

#include "ServiceError.h"

#include <QCoroTask>

#include <exception>
#include <optional>

// The outcome of a service call as a value: callers branch on it instead of
// awaiting inside try blocks (GCC 12 destroys the awaited result twice when
// a co_await inside a try block yields a temporary).
template<typename T>
struct ServiceAttempt
{
    std::optional<T> value;
    std::optional<ServiceError> error;

    bool isUnauthorized() const { return error && error->isUnauthorized(); }
    bool reachedService() const { return !error || error->reachedService(); }
};

template<>
struct ServiceAttempt<void>
{
    std::optional<ServiceError> error;

    bool isUnauthorized() const { return error && error->isUnauthorized(); }
    bool reachedService() const { return !error || error->reachedService(); }
};

namespace ServiceAttempts {

inline ServiceError fromException(const std::exception &exception)
{
    return ServiceError(ServiceError::Kind::transport, QString::fromUtf8(exception.what()));
}

// Awaits the call; whatever it throws becomes the attempt's error.
template<typename T>
QCoro::Task<ServiceAttempt<T>> attempt(QCoro::Task<T> call)
{
    ServiceAttempt<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await call;
        } else {
            T value = co_await call;
            outcome.value.emplace(std::move(value));
        }
    } catch (const ServiceError &error) {
        outcome.error.emplace(error);
    } catch (const std::exception &exception) {
        outcome.error.emplace(fromException(exception));
    }
    co_return outcome;
}

} // namespace ServiceAttempts
