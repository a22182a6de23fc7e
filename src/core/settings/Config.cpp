/*
 * Loads and saves the whole settings record at configFile(), falling back to the defaults when
 * reading or decoding fails and writing through QSaveFile, so a failed write leaves the old file
 * in place.
 */
#include "Config.h"

#include <QFile>
#include <QSaveFile>

namespace Config {

Data load()
{
    QFile file(configFile());
    if (!file.open(QIODevice::ReadOnly))
        return Data::defaults();
    return Data::fromJson(file.readAll()).value_or(Data::defaults());
}

void save(const Data &data)
{
    QSaveFile file(configFile());
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray bytes = data.toJson();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

} // namespace Config
