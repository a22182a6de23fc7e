#include "HalvestError.h"

namespace HalvestErrors {

QString description(HalvestError error)
{
    switch (error) {
    case HalvestError::unauthorized:
        return QStringLiteral("Authentication failed. Please sign in again.");
    case HalvestError::noToken:
        return QStringLiteral("No API token configured. Please sign in.");
    }
    Q_UNREACHABLE();
}

} // namespace HalvestErrors
