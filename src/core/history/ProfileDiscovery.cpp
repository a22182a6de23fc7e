// Which browser profiles are on disk.
#include "ProfileDiscovery.h"

#include "HistoryScannerDetail.h"

#include "BrowserRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace BrowserHistoryScanner {

namespace {

bool isChromiumProfileFolder(const QString &name)
{
    return name == QLatin1String("Default") || name.startsWith(QLatin1String("Profile "))
        || name == QLatin1String("Guest Profile");
}

// One level, hidden entries included, in the order the file system lists them.
QStringList listEntries(const QString &root)
{
    return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}

// First letter of each whitespace-separated word upper case, the rest lower.
QString capitalizeWords(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool atWordStart = true;
    qsizetype i = 0;
    while (i < text.size()) {
        // Keep surrogate pairs together so letters outside the BMP change case too.
        const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString character = text.mid(i, length);
        if (character.at(0).isSpace()) {
            result += character;
            atWordStart = true;
        } else {
            result += atWordStart ? character.toUpper() : character.toLower();
            atWordStart = false;
        }
        i += length;
    }
    return result;
}

// Profile folder name to the name the user gave it, from "Local State".
QHash<QString, QString> readChromiumProfileNames(const QString &localStatePath)
{
    QHash<QString, QString> names;
    QFile file(localStatePath);
    if (!file.open(QIODevice::ReadOnly))
        return names;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return names;
    const QJsonValue profile = document.object().value(QStringLiteral("profile"));
    if (!profile.isObject())
        return names;
    const QJsonValue infoCache = profile.toObject().value(QStringLiteral("info_cache"));
    if (!infoCache.isObject())
        return names;
    const QJsonObject cache = infoCache.toObject();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        const QJsonValue name = it.value().toObject().value(QStringLiteral("name"));
        if (it.value().isObject() && name.isString())
            names.insert(it.key(), name.toString());
    }
    return names;
}

// Safari keeps no files on Linux: always empty.
QList<BrowserProfileRef> discoverSafariProfiles()
{
    // Kept as a kind for configuration and wire compatibility only.
    if (!BrowserRoots::userDataRoot(BrowserKind::safari))
        return {};
    return {{BrowserKind::safari, QStringLiteral("default"), BrowserKinds::displayName(BrowserKind::safari)}};
}

} // namespace

namespace detail {

QList<BrowserProfileRef> discoverChromiumProfiles(BrowserKind kind)
{
    const auto root = BrowserRoots::userDataRoot(kind);
    if (!root || !QFileInfo(*root).isDir())
        return {};
    const QDir dir(*root);
    const QHash<QString, QString> names = readChromiumProfileNames(dir.filePath(QStringLiteral("Local State")));

    QList<BrowserProfileRef> profiles;
    for (const QString &entry : listEntries(*root)) {
        if (!isChromiumProfileFolder(entry))
            continue;
        if (!QFileInfo::exists(dir.filePath(entry + QStringLiteral("/History"))))
            continue;
        const QString name = names.value(entry, entry);
        profiles.append({kind, entry, BrowserKinds::displayName(kind) + kDisplayNameSeparator + name});
    }
    std::stable_sort(profiles.begin(), profiles.end(), [](const BrowserProfileRef &a, const BrowserProfileRef &b) {
        const bool aDefault = a.profileDir == QLatin1String("Default");
        const bool bDefault = b.profileDir == QLatin1String("Default");
        if (aDefault != bDefault)
            return aDefault;
        return a.profileDir < b.profileDir;
    });
    return profiles;
}

QList<BrowserProfileRef> discoverFirefoxProfiles()
{
    const auto root = BrowserRoots::userDataRoot(BrowserKind::firefox);
    if (!root)
        return {};
    const QDir dir(*root);
    QList<BrowserProfileRef> profiles;
    for (const QString &entry : listEntries(*root)) {
        if (!QFileInfo::exists(dir.filePath(entry + QStringLiteral("/places.sqlite"))))
            continue;
        profiles.append(
            {BrowserKind::firefox, entry,
             BrowserKinds::displayName(BrowserKind::firefox) + kDisplayNameSeparator + firefoxProfileLabel(entry)});
    }
    return profiles;
}

QString firefoxProfileLabel(const QString &folderName)
{
    QStringList parts = folderName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeFirst();
    const QString label = capitalizeWords(parts.join(QLatin1Char('.')));
    return label.isEmpty() ? folderName : label;
}

} // namespace detail

QList<BrowserProfileRef> discoverProfiles()
{
    QList<BrowserProfileRef> profiles;
    for (const BrowserKind kind : BrowserKinds::allCases()) {
        if (kind == BrowserKind::firefox)
            profiles += detail::discoverFirefoxProfiles();
        else if (kind == BrowserKind::safari)
            profiles += discoverSafariProfiles();
        else
            profiles += detail::discoverChromiumProfiles(kind);
    }
    return profiles;
}

} // namespace BrowserHistoryScanner
