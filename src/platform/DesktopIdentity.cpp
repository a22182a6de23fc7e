#include "DesktopIdentity.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <optional>

namespace DesktopIdentity {
namespace {

const QString kId = QStringLiteral("app.halvest.Halvest");
const QString kLegacyId = QStringLiteral("app.halvest.desktop");

std::optional<QByteArray> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool write(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// Rewrites each "key=value" line of a key file through change(key, value);
// comments, group headers and blank lines stay as they are.
template<typename Change>
QByteArray rewriteValues(const QByteArray &text, Change change)
{
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0 || line.startsWith('#') || line.startsWith('['))
            continue;
        line = line.left(equals + 1) + change(line.left(equals).trimmed(), line.mid(equals + 1));
    }
    return lines.join('\n');
}

// A desktop entry of the old name becomes one of the new name, its keys
// (Exec, Hidden, X-GNOME-Autostart-enabled, what the desktop added) kept.
void moveEntry(const QString &from, const QString &to, QStringList &changed)
{
    if (!QFile::exists(from))
        return;
    if (!QFile::exists(to)) {
        const std::optional<QByteArray> text = read(from);
        if (!text)
            return;
        const QByteArray legacy = kLegacyId.toUtf8();
        const QByteArray renamed = rewriteValues(*text, [&](const QByteArray &key, const QByteArray &value) {
            return key == "Icon" && value.trimmed() == legacy ? kId.toUtf8() : value;
        });
        // Both stay rather than lose the entry.
        if (!write(to, renamed))
            return;
        changed << to;
    }
    if (QFile::remove(from))
        changed << from;
}

void moveIcon(const QString &from, const QString &to, QStringList &changed)
{
    if (!QFile::exists(from))
        return;
    if (QFile::exists(to) ? QFile::remove(from) : QFile::rename(from, to))
        changed << from;
}

// mimeapps.list and mimeinfo.cache: each value is a list of desktop ids
// ("a.desktop;b.desktop;"), the old id among them.
void moveAssociations(const QString &path, QStringList &changed)
{
    const std::optional<QByteArray> text = read(path);
    const QByteArray legacy = legacyEntryName().toUtf8();
    if (!text || !text->contains(legacy))
        return;
    const QByteArray current = entryName().toUtf8();
    const QByteArray renamed = rewriteValues(*text, [&](const QByteArray &, const QByteArray &value) {
        QList<QByteArray> ids;
        for (const QByteArray &entry : value.split(';')) {
            const QByteArray id = entry.trimmed() == legacy ? current : entry;
            if (id.isEmpty() || !ids.contains(id))
                ids << id;
        }
        return ids.join(';');
    });
    if (renamed != *text && write(path, renamed))
        changed << path;
}

} // namespace

QString id()
{
    return kId;
}

QString entryName()
{
    return kId + QStringLiteral(".desktop");
}

QString legacyId()
{
    return kLegacyId;
}

QString legacyEntryName()
{
    return kLegacyId + QStringLiteral(".desktop");
}

QStringList moveLegacyRegistrations(const QString &configHome, const QString &dataHome)
{
    QStringList changed;
    const QDir config(configHome);
    moveEntry(config.filePath(QStringLiteral("autostart/") + legacyEntryName()),
              config.filePath(QStringLiteral("autostart/") + entryName()), changed);

    const QDir applications(QDir(dataHome).filePath(QStringLiteral("applications")));
    moveEntry(applications.filePath(legacyEntryName()), applications.filePath(entryName()), changed);
    const QDir icons(QDir(dataHome).filePath(QStringLiteral("icons/hicolor/scalable/apps")));
    moveIcon(icons.filePath(kLegacyId + QStringLiteral(".svg")), icons.filePath(kId + QStringLiteral(".svg")), changed);

    // The desktop-specific lists (gnome-mimeapps.list, ...) as well as the
    // common one, and the older place under applications/.
    QStringList lists = config.entryList({QStringLiteral("*mimeapps.list")}, QDir::Files);
    for (QString &name : lists)
        name = config.filePath(name);
    lists << applications.filePath(QStringLiteral("mimeapps.list"))
          << applications.filePath(QStringLiteral("mimeinfo.cache"));
    for (const QString &path : std::as_const(lists))
        moveAssociations(path, changed);
    return changed;
}

} // namespace DesktopIdentity
