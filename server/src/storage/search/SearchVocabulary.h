#pragma once

#include "storage/Migrations.h"

#include <QString>
#include <QStringList>
#include <optional>

class Database;
class WordStem;
struct sqlite3;

// Each account's words: every word its screenshots and visits are found by,
// with how many of them hold it. Triggers keep it in step with every insert,
// change and delete (an account's removal included), so a word goes when its
// last item does, and one account's words are never offered to another.
// It answers what the search asks before it searches: the forms of a word
// that the archive holds, and the nearest held word to a misspelled one.
class SearchVocabulary
{
public:
    static SchemaSteps schema();

    // SQLite's triggers split text with archive_words(text), the search's own
    // word splitting (FtsQuery::tokens); every connection that writes needs it.
    static bool addSqliteFunctions(sqlite3 *db);

    // The held words that share word's stem, word itself included when held;
    // none when the archive holds no form of it.
    static std::optional<QStringList> forms(Database &db, qint64 account, const QString &word, WordStem &stemmer);
    // Whether some held word starts with prefix.
    static std::optional<bool> holdsPrefix(Database &db, qint64 account, const QString &prefix);
    // The held word nearest to word by edit distance, the more common of
    // equally near ones; empty when none is near enough to be a misspelling.
    static std::optional<QString> nearest(Database &db, qint64 account, const QString &word);

    // How far a misspelling of a word this long may be from the word.
    static int tolerance(qsizetype length);
};
