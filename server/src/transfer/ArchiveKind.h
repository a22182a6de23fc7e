#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Database;

// One kind of memory in an archive file: its JSON Lines file, how one
// account's rows become lines (a page of rows at a time, so a kind of any
// size passes through in constant memory), what a line must hold, and how
// lines become rows of another archive again, keyed as uploads are, so an
// item already there is not doubled.
class ArchiveKind
{
public:
    virtual ~ArchiveKind() = default;

    // "visits.jsonl"
    virtual QString fileName() const = 0;
    // Its count in the manifest: "visits"
    virtual QString countName() const = 0;

    virtual std::optional<qint64> count(Database &db, qint64 account) const = 0;
    // Calls line for each of the account's items in a fixed order (the
    // writer goes through them twice: once for the file's size, once for its
    // bytes); stops when line returns false. False on a database failure.
    using LineSink = std::function<bool(const QJsonObject &line)>;
    virtual bool forEach(Database &db, qint64 account, const LineSink &line, QString *error) const = 0;

    // Why a line cannot be stored, or empty.
    virtual QString problem(const QJsonObject &line) const = 0;
    // The image entry a line needs ("images/<sha256>.png"), or empty.
    virtual QString imageName(const QJsonObject &) const { return {}; }

    // Stores lines of one account, inside a transaction the caller holds.
    class Writer
    {
    public:
        virtual ~Writer() = default;
        // True when the item is new, false when it was already there; none
        // on a database failure (*error).
        virtual std::optional<bool> add(const QJsonObject &line, QString *error) = 0;
    };
    virtual std::unique_ptr<Writer> writer(Database &db, qint64 account) const = 0;
};
