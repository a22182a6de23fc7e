#include "storage/ArchiveWordCorpus.h"

#include "core/common/SqliteStatement.h"
#include "storage/Storage.h"

#include <sqlite3.h>

namespace {

// The index folds case and drops accents ("Zeppélin" is "zeppelin").
QString asIndexed(const QString &word)
{
    const QString decomposed = word.toLower().normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            folded.append(c);
    }
    return folded;
}

} // namespace

ArchiveWordCorpus::ArchiveWordCorpus(Storage &storage)
    : m_storage(storage)
{ }

qint64 ArchiveWordCorpus::documentCount() const
{
    return m_storage.withConnection([](sqlite3 *db) -> qint64 {
        SqliteStatement count(db, "SELECT count(*) FROM screenshots");
        return count.next() ? count.int64(0) : 0;
    });
}

QHash<QString, qint64> ArchiveWordCorpus::documentFrequencies(const QStringList &words) const
{
    return m_storage.withConnection([&words](sqlite3 *db) {
        QHash<QString, qint64> frequencies;
        // A view of the index's vocabulary on this connection only; the
        // screenshots' text is the index's body column.
        if (!sqliteExec(db,
                        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.screen_words "
                        "USING fts5vocab(main, memory_fts, col)"))
            return frequencies;
        SqliteStatement lookup(db, "SELECT doc FROM temp.screen_words WHERE term = ?1 AND col = 'body'");
        for (const QString &word : words) {
            lookup.reset();
            lookup.bind(1, asIndexed(word));
            if (lookup.next())
                frequencies.insert(word, lookup.int64(0));
        }
        return frequencies;
    });
}
