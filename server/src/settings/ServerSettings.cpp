/*
 * Reads and writes the service's JSON settings file and derives the base of logged links. load
 * starts from the defaults and returns them when the file is missing. It checks every key it finds
 * and fails on the first bad or unknown one. save writes the values back whole, for the owner
 * only, and leaves out optional keys that hold their defaults. passwordExposure checks an existing
 * file's mode when the database setting holds a password.
 */
#include "settings/ServerSettings.h"

#include "analysis/OcrLanguages.h"
#include "core/common/JsonNumber.h"
#include "storage/db/DatabaseSetting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Shared by load and save, so a saved file reads back under the same keys.
const QString kPort = QStringLiteral("port");
const QString kBindAddress = QStringLiteral("bindAddress");
const QString kDataDir = QStringLiteral("dataDir");
const QString kMaxUploadBytes = QStringLiteral("maxUploadBytes");
const QString kMagicLinkMinutes = QStringLiteral("magicLinkMinutes");
const QString kPublicUrl = QStringLiteral("publicUrl");
const QString kOcrLanguages = QStringLiteral("ocrLanguages");
const QString kDatabase = QStringLiteral("database");
const QString kImagesDir = QStringLiteral("imagesDir");
const QString kImagesGroupAccess = QStringLiteral("imagesGroupAccess");
const QString kSharedMachine = QStringLiteral("sharedMachine");

} // namespace

QString ServerSettings::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("halvest-server/server.json"));
}

QString ServerSettings::defaultDataDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("halvest-server"));
}

std::optional<ServerSettings> ServerSettings::load(const QString &path, QString *error)
{
    ServerSettings settings;
    // The one default not set in the struct: it depends on the user's data location.
    settings.dataDir = defaultDataDir();
    QFile file(path);
    // A missing file is not an error: the defaults come back and *error is left untouched.
    if (!file.exists())
        return settings;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // A file holding valid JSON that is not an object is refused too.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("%1: not a JSON object (%2)").arg(path, parseError.errorString());
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // fail sets *error and yields nullopt, so "return fail(...)" ends the load with a message such
    // as: path: "port" must be a port number from 0 to 65535.
    const auto fail = [&](const QString &key, const QString &expected) {
        *error = QStringLiteral("%1: \"%2\" must be %3").arg(path, key, expected);
        return std::nullopt;
    };
    // Keys are checked in the object's order; the first bad one stops the load, later keys go
    // unchecked, and the partly filled settings are discarded.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        const QJsonValue value = it.value();
        if (key == kPort) {
            // 0 is accepted; listening on port 0 picks a free port.
            const auto port = JsonNumber::wholeNumber(value, 0, 65535);
            if (!port)
                return fail(key, QStringLiteral("a port number from 0 to 65535"));
            settings.port = static_cast<quint16>(*port);
        } else if (key == kBindAddress) {
            QHostAddress address;
            if (!value.isString() || !address.setAddress(value.toString()))
                return fail(key, QStringLiteral("an IP address such as \"127.0.0.1\""));
            settings.bindAddress = address;
        } else if (key == kDataDir) {
            if (!value.isString() || value.toString().isEmpty() || QDir::isRelativePath(value.toString()))
                return fail(key, QStringLiteral("an absolute path"));
            settings.dataDir = QDir::cleanPath(value.toString());
        } else if (key == kMaxUploadBytes) {
            // From 1 KiB to 4 GiB, that is 1024 to 4294967296 bytes.
            const auto bytes = JsonNumber::wholeNumber(value, 1024, qint64(4) * 1024 * 1024 * 1024);
            if (!bytes)
                return fail(key, QStringLiteral("a byte count from 1024 to 4294967296"));
            settings.maxUploadBytes = *bytes;
        } else if (key == kMagicLinkMinutes) {
            const auto minutes = JsonNumber::wholeNumber(value, 1, 24 * 60);
            if (!minutes)
                return fail(key, QStringLiteral("a number of minutes from 1 to 1440"));
            settings.magicLinkMinutes = static_cast<int>(*minutes);
        } else if (key == kPublicUrl) {
            const QUrl url(value.toString(), QUrl::StrictMode);
            if (!value.isString()
                || (!value.toString().isEmpty()
                    && (!url.isValid() || url.host().isEmpty()
                        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))))
                return fail(key, QStringLiteral("an http or https URL, or empty"));
            settings.publicUrl = value.toString();
            while (settings.publicUrl.endsWith(QLatin1Char('/')))
                settings.publicUrl.chop(1);
        } else if (key == kOcrLanguages) {
            QString why;
            // why is filled by parse but not used; the message stays fixed.
            if (!value.isString() || !OcrLanguages::parse(value.toString(), &why))
                return fail(key, QStringLiteral("language codes joined by \"+\", such as \"eng\" or \"eng+deu\""));
            settings.ocrLanguages = value.toString();
        } else if (key == kDatabase) {
            // A value that is not a string is checked as the text "?", so DatabaseSetting::problem
            // supplies the message.
            const QString why = value.isString() ? DatabaseSetting::problem(value.toString())
                                                 : DatabaseSetting::problem(QStringLiteral("?"));
            if (!why.isEmpty())
                return fail(key, why);
            settings.database = value.toString();
        } else if (key == kImagesDir) {
            if (!value.isString() || (!value.toString().isEmpty() && QDir::isRelativePath(value.toString())))
                return fail(key, QStringLiteral("an absolute path, or empty for the images folder in the data folder"));
            // Empty keeps the images folder in dataDir.
            settings.imagesDir = value.toString().isEmpty() ? QString() : QDir::cleanPath(value.toString());
        } else if (key == kImagesGroupAccess) {
            if (!value.isBool())
                return fail(key, QStringLiteral("true or false"));
            settings.imagesGroupAccess = value.toBool();
        } else if (key == kSharedMachine) {
            if (!value.isBool())
                return fail(key, QStringLiteral("true or false"));
            settings.sharedMachine = value.toBool();
        } else {
            *error = QStringLiteral("%1: unknown setting \"%2\"").arg(path, key);
            // An unknown key, a misspelt one for instance, fails the load rather than being
            // ignored.
            return std::nullopt;
        }
    }
    return settings;
}

bool ServerSettings::save(const QString &path, QString *error) const
{
    // maxUploadBytes is written as a double, the JSON number type; the largest allowed value, 4
    // GiB, is exact in a double.
    QJsonObject object{
        {kPort, int(port)},
        {kBindAddress, bindAddress.toString()},
        {kDataDir, dataDir},
        {kMaxUploadBytes, double(maxUploadBytes)},
        {kMagicLinkMinutes, magicLinkMinutes},
        {kPublicUrl, publicUrl},
        {kOcrLanguages, ocrLanguages},
    };
    // Written only when set, so a file from before they existed reads the same.
    if (!database.isEmpty())
        object.insert(kDatabase, database);
    if (!imagesDir.isEmpty())
        object.insert(kImagesDir, imagesDir);
    if (imagesGroupAccess)
        object.insert(kImagesGroupAccess, true);
    if (sharedMachine)
        object.insert(kSharedMachine, true);
    // The config folder may not exist on first start; if mkpath fails, the open below reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes beside the target and replaces it only on commit, so a failed write leaves
    // the old file whole.
    QSaveFile file(path);
    // A database URI may carry a password, now or once the owner adds one.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(QJsonDocument(object).toJson()) < 0 || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString ServerSettings::passwordExposure(const QString &path, const ServerSettings &settings)
{
    // No password in the setting, or no file: nothing to warn about.
    if (!DatabaseSetting::holdsPassword(settings.database) || !QFileInfo::exists(path))
        return {};
    const QFile::Permissions others = QFile::ReadGroup | QFile::ReadOther;
    // Only the read bits of group and others are tested: mode 0640 warns, 0600 does not.
    if ((QFileInfo(path).permissions() & others) == QFile::Permissions())
        return {};
    return QStringLiteral("%1 holds the database password and other users may read it; make it yours alone "
                          "(chmod 600 %1), or keep the password in ~/.pgpass or PGPASSWORD")
        .arg(path);
}

QString ServerSettings::baseUrl() const
{
    if (!publicUrl.isEmpty())
        return publicUrl;
    QString host = bindAddress.toString();
    if (bindAddress == QHostAddress::Any || bindAddress == QHostAddress::AnyIPv4)
        host = QStringLiteral("127.0.0.1");
    else if (bindAddress == QHostAddress::AnyIPv6)
        host = QStringLiteral("[::1]");
    else if (bindAddress.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(host).arg(port);
}
