#pragma once

#include "core/common/BrowserKind.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

struct sqlite3;

// Real browser files for tests: SQLite databases in Chromium's "urls" and
// Firefox's "moz_places" schemas (and Safari's, for its query), and
// Chromium's "Local State".
namespace BrowserFixtures {

struct Visit
{
    std::optional<QString> url;
    std::optional<QString> title;
    int visitCount = 1;
    // The browser's own time base; for Safari milliseconds since 2001-01-01.
    qint64 time = 0;
    bool hidden = false;
};

// The browser's own representation of a point in time.
qint64 chromiumTime(const QDateTime &date);
qint64 firefoxTime(const QDateTime &date);
qint64 safariTimeMs(const QDateTime &date);

// An open connection that closes itself; exec() reports failures with QWARN.
class Database
{
public:
    explicit Database(const QString &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    bool exec(const char *sql);
    // Inserts into whichever of the three schemas the database holds.
    bool insertChromium(const QList<Visit> &visits);
    bool insertFirefox(const QList<Visit> &visits);
    bool insertSafari(const QList<Visit> &visits);
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// Creates the schema (and parent folders) and inserts the visits.
bool createChromiumHistory(const QString &path, const QList<Visit> &visits = {});
bool createFirefoxPlaces(const QString &path, const QList<Visit> &visits = {});
bool createSafariHistory(const QString &path, const QList<Visit> &visits = {});

const char *chromiumSchema();
const char *firefoxSchema();

// {"profile":{"info_cache":{dir:{"name":name}}}}
QByteArray localState(const QList<std::pair<QString, QString>> &names);

// ~/<first listed root>/<profileDir> for the kind, and its database path.
QString profileFolder(BrowserKind kind, const QString &profileDir);
QString historyPath(BrowserKind kind, const QString &profileDir);

// Every "halvest-history-*" entry in QDir::tempPath().
QStringList leftoverCopies();

// Empties the test's private home, keeping ~/.halvest (the debug log's
// folder is created once per process).
void resetHome();

// The "message" of the debug log's last line, empty when there is none.
QString lastLogMessage();

} // namespace BrowserFixtures
