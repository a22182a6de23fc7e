#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The last never-keep sites the service gave, kept in a small JSON file
// beside sync.db, so that they still apply to a run that cannot fetch them:
// an excluded site's history never leaves the computer because the service
// did not answer once. The file names the service it came from; another
// service's archive has rules of its own.
//
// Written atomically and readable by its owner only: the list names sites
// the user wants kept private.
class NeverKeepSitesCopy
{
public:
    // never-keep-sites.json in the folder of the given sync.db.
    explicit NeverKeepSitesCopy(const QString &trackerPath);

    const QString &path() const { return m_path; }

    // The sites last saved for apiEndpoint; none when there is no copy, it
    // cannot be read, or it came from another service.
    std::optional<QStringList> load(const QString &apiEndpoint) const;
    // False, with the reason in error, when the file could not be written;
    // the previous copy then stays as it was.
    bool save(const QString &apiEndpoint, const QStringList &sites, QString &error) const;

private:
    QString m_path;
};
