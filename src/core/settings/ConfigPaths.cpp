/*
 * Works out ~/.halvest and its config.json path once per process in function-local statics; asking
 * for the file first also creates the directory.
 */
#include "ConfigPaths.h"

#include <QDir>

namespace Config {

const QString &configDir()
{
    static const QString dir = [] {
        const QString path = QDir(QDir::homePath()).filePath(QStringLiteral(".halvest"));
        QDir().mkpath(path);
        return path;
    }();
    return dir;
}

const QString &configFile()
{
    static const QString file = QDir(configDir()).filePath(QStringLiteral("config.json"));
    return file;
}

} // namespace Config
