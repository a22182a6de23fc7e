#include "HalvestError.h"

namespace HalvestErrors {

QString description(HalvestError error)
{
    switch (error) {
    case HalvestError::unauthorized:
        // Also what the engine shows: one text for a refused token, wherever it is read.
        return QStringLiteral("Authentication failed. Sign in again.");
    }
    Q_UNREACHABLE();
}

} // namespace HalvestErrors
