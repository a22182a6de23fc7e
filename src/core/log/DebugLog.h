#pragma once

#include <QJsonObject>
#include <QString>

// Appends {"message","data","timestamp"} as one compact JSON line to
// ~/.halvest/debug.log. Never fails towards the caller; safe from any thread.
void debugLog(const QString &message, const QJsonObject &data = {});
