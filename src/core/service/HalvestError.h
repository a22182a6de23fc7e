#pragma once

#include <QString>

// The errors the engine tells apart from every other failure of the service.
enum class HalvestError {
    unauthorized,
};

namespace HalvestErrors {

QString description(HalvestError error);

} // namespace HalvestErrors
