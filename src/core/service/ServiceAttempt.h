#pragma once

#include "ServiceError.h"
#include "ServiceResponse.h"

#include <optional>
#include <type_traits>
#include <utility>

// The outcome of a service call as a value: callers branch on it instead of
// awaiting inside try blocks (GCC 12 destroys the awaited result twice when
// a co_await inside a try block yields a temporary).
template<typename T>
struct ServiceAttempt
{
    std::optional<T> value;
    std::optional<ServiceError> error;

    static ServiceAttempt failure(ServiceError failed)
    {
        ServiceAttempt attempt;
        attempt.error.emplace(std::move(failed));
        return attempt;
    }
    static ServiceAttempt success(T result)
    {
        ServiceAttempt attempt;
        attempt.value.emplace(std::move(result));
        return attempt;
    }

    bool isUnauthorized() const { return error && error->isUnauthorized(); }
    bool reachedService() const { return !error || error->reachedService(); }
};

template<>
struct ServiceAttempt<void>
{
    std::optional<ServiceError> error;

    static ServiceAttempt failure(ServiceError failed)
    {
        ServiceAttempt attempt;
        attempt.error.emplace(std::move(failed));
        return attempt;
    }
    static ServiceAttempt success() { return {}; }

    bool isUnauthorized() const { return error && error->isUnauthorized(); }
    bool reachedService() const { return !error || error->reachedService(); }
};

namespace ServiceAttempts {

// The same failure, as an attempt of another type.
template<typename T, typename U>
ServiceAttempt<T> failedAs(const ServiceAttempt<U> &attempt)
{
    return ServiceAttempt<T>::failure(*attempt.error);
}

// An answer the endpoint accepted, read by decode. The JSON readers report a
// body that is not what the endpoint promises by throwing ServiceError
// (decoding); that is caught here, in plain code, and becomes the error.
template<typename Decode>
auto decode(const ServiceResponse &response, Decode &&decodeBody)
    -> ServiceAttempt<std::invoke_result_t<Decode, const ServiceResponse &>>
{
    using Value = std::invoke_result_t<Decode, const ServiceResponse &>;
    try {
        return ServiceAttempt<Value>::success(decodeBody(response));
    } catch (const ServiceError &error) {
        return ServiceAttempt<Value>::failure(error);
    }
}

} // namespace ServiceAttempts
