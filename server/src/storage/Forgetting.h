#pragma once

#include "storage/Records.h"

#include <QList>
#include <QString>
#include <optional>

class Database;
class Storage;

// The memories of one account that a delete, a rule or the retention
// setting picks out.
struct ForgetSelection
{
    QList<qint64> screenshots;
    QList<qint64> visits;
    // Every memory the account has (and it has some): the dashboard asks a
    // second time before such a delete.
    bool everything = false;

    bool isEmpty() const { return screenshots.isEmpty() && visits.isEmpty(); }
};

// Taking memories back. Whatever picks them, they go the same way: the rows
// and their search entries, the analysis, image and thumbnail of an image
// no account holds any more, and on SQLite the freed pages are overwritten,
// the full-text index is rid of the words and the write-ahead log is
// emptied, so the text is not left in the files.
class Forgetting
{
public:
    explicit Forgetting(Storage &storage);

    // Each is none when the archive could not be read; an empty selection
    // when nothing matches (another account's id included).
    std::optional<ForgetSelection> screenshot(qint64 account, qint64 id);
    // Every visit of the page the address stands for (PageKey), on every
    // device and profile.
    std::optional<ForgetSelection> page(qint64 account, const QString &url);
    // What a rule (its value in its stored form) covers among what is stored.
    std::optional<ForgetSelection> matching(qint64 account, const NeverKeepRule &rule);
    // What is older than the setting keeps, as of now.
    std::optional<ForgetSelection> olderThan(qint64 account, const RetentionSetting &setting);

    // Deletes the selection, all or nothing for the rows. False on a failure
    // (lastError()).
    bool forget(qint64 account, const ForgetSelection &selection);
    QString lastError() const { return m_lastError; }

    // An image no row was made for (a refused upload): its analysis, made
    // on arrival, goes unless some account holds the image.
    bool forgetUnkeptImage(const QString &sha256, const QString &mimeType);

private:
    bool markEverything(Database &db, qint64 account, ForgetSelection &selection);
    bool scrubFiles(bool indexChanged);

    Storage &m_storage;
    QString m_lastError;
};
