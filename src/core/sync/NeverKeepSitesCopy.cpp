#include "NeverKeepSitesCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

const QString kApiEndpoint = QStringLiteral("apiEndpoint");
const QString kSites = QStringLiteral("sites");

} // namespace

NeverKeepSitesCopy::NeverKeepSitesCopy(const QString &trackerPath)
    : m_path(QFileInfo(trackerPath).dir().filePath(QStringLiteral("never-keep-sites.json")))
{ }

std::optional<QStringList> NeverKeepSitesCopy::load(const QString &apiEndpoint) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // JSON that does not parse, or is not an object, yields an empty object; that object has no
    // sites array, so load gives none.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    if (object.value(kApiEndpoint).toString() != apiEndpoint || !object.value(kSites).isArray())
        return std::nullopt;
    QStringList sites;
    for (const QJsonValue &site : object.value(kSites).toArray()) {
        // Entries that are not strings are skipped rather than fatal; an empty array gives an
        // empty list, which is not the same as none.
        if (site.isString())
            sites.append(site.toString());
    }
    return sites;
}

bool NeverKeepSitesCopy::save(const QString &apiEndpoint, const QStringList &sites, QString &error) const
{
    const QByteArray bytes
        = QJsonDocument(QJsonObject{{kApiEndpoint, apiEndpoint}, {kSites, QJsonArray::fromStringList(sites)}})
              .toJson(QJsonDocument::Compact);
    QSaveFile file(m_path);
    // Set before the first byte is written, on the temporary file that is renamed.
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && file.write(bytes) == bytes.size()
        && file.commit();
    if (!written) {
        error = file.errorString();
        // Discards the temporary file, so the previous copy on disk stays as it was.
        file.cancelWriting();
    }
    return written;
}
