#pragma once

#include "analysis/ImageAnalysis.h"
#include "storage/Records.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Database;
class SqlStatement;

// Screenshots, their analyses, and whether an image file is still held. Each
// call about an account's rows names the account and binds it. What both
// databases share is here; one implementation per database adds what
// differs: how a row carries its search words and how its stored addresses
// are read.
class ScreenshotTable
{
public:
    virtual ~ScreenshotTable() = default;

    // What a row needs beyond its record, made before the connection is
    // taken so the lock is held for writing only.
    struct Prepared
    {
        QString title;
        QString uploadedAt;
        // The words the row carries for the search, where the database keeps
        // them with the row; empty where an index of its own is kept in step.
        QStringList searchWords;
    };
    Prepared prepare(const ScreenshotRecord &record) const;

    enum class Outcome { Stored, AccountGone, Failed };
    // Insert-or-keep within the account: a second insert of the same hash
    // leaves the first row and reports its id in *stored.
    Outcome insert(Database &db, qint64 account, const ScreenshotRecord &record, const Prepared &row,
                   ScreenshotInsert *stored) const;
    std::optional<qint64> idForHash(Database &db, qint64 account, const QString &sha256) const;
    // The (sha256, MIME type) of one of the account's screenshots.
    std::optional<QPair<QString, QString>> image(Database &db, qint64 account, qint64 id) const;
    // Whether any account still holds this image; when none does, its
    // analysis goes too. A failed look-up keeps it: a file too many is
    // harmless, one too few is a lost screenshot.
    bool keepImage(Database &db, const QString &sha256) const;

    // Analyses are a cache of an image's content, shared by the accounts
    // that hold it.
    bool saveAnalysis(Database &db, const QString &sha256, const ImageAnalysis &analysis) const;
    std::optional<ImageAnalysis> analysis(Database &db, const QString &sha256) const;

    // Taking screenshots back, each call within the account.
    struct Text
    {
        qint64 id = 0;
        QString title;
        QString summary;
        QString ocrText;
        QStringList urls;
    };
    // The rows whose title, summary, text or addresses (only the addresses:
    // urlsOnly) hold pattern, a lower-case LIKE pattern with '\' escapes.
    std::optional<QList<Text>> containing(Database &db, qint64 account, const QString &pattern, bool urlsOnly) const;
    // Taken (or, when that is not known, uploaded) before cutOff.
    std::optional<QList<qint64>> takenBefore(Database &db, qint64 account, const QString &cutOff) const;
    // Deletes the rows (the search entries follow them); each one's
    // (sha256, MIME type) in *images, to let go of what no one holds.
    bool erase(Database &db, qint64 account, const QList<qint64> &ids, QList<QPair<QString, QString>> *images) const;
    std::optional<qint64> count(Database &db, qint64 account) const;
    // The account's screenshots a page of rows at a time, in id order (an
    // export): row gets (id, sha256, mime_type, byte_size, width, height,
    // source_device, taken_at, uploaded_at, title, summary, source_app,
    // ocr_text, topics, urls, embedding) and its analysis's (sha256, null
    // when there is none, ocr_text, summary, title, topics, urls, app_name,
    // embedding, width, height, created_at); false from it stops.
    using RowSink = std::function<bool(const SqlStatement &row)>;
    bool forEachRow(Database &db, qint64 account, const RowSink &row, QString *error) const;
    // The same screenshots' (id, sha256, mime_type) only, for their images.
    bool forEachImageRow(Database &db, qint64 account, const RowSink &row, QString *error) const;

    // For the dashboard's overview: (kind 'app' or 'site', the app or the
    // first address the screenshot shows, count) for the account bound as ?1.
    virtual const char *sourcesSql() const = 0;
    // For the dashboard's calendar: ("YYYY-MM-DDTHH", count) per hour of
    // capture, moved by ?4 minutes, for the account ?1 from ?2 until ?3
    // (whole-second times).
    virtual const char *capturedHoursSql() const = 0;

    // Gives screenshot id (its columns as in record) a new title, the words
    // the search keeps for it included.
    bool retitle(Database &db, qint64 id, const QString &title, const ScreenshotRecord &record) const;

protected:
    virtual QStringList searchWords(const QString &title, const ScreenshotRecord &record) const = 0;
    // INSERT … ON CONFLICT(account_id, sha256) DO NOTHING RETURNING id, with
    // ?1…?15 the record's columns, ?16… the search words and ?20 the account.
    virtual const char *insertSql() const = 0;
    // ?1 the id, ?2 the title, ?3… the search words.
    virtual const char *retitleSql() const = 0;
};
