#include "storage/ArchiveWordCorpus.h"

#include "storage/Storage.h"
#include "storage/search/FtsQuery.h"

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
    return m_storage.withConnection([](Database &db) -> qint64 {
        SqlStatement count(db, "SELECT count(*) FROM screenshots");
        return count.next() ? count.int64(0) : 0;
    });
}

QHash<QString, qint64> ArchiveWordCorpus::documentFrequencies(const QStringList &words) const
{
    return m_storage.withConnection([&words](Database &db) {
        QHash<QString, qint64> frequencies;
        if (db.isPostgres()) {
            // A screenshot's text is the D-weighted part of its words; the
            // GIN index answers each count.
            SqlStatement count(db, "SELECT count(*) FROM screenshots WHERE search @@ to_tsquery('simple', ?1)");
            for (const QString &word : words) {
                const QStringList split = FtsQuery::tokens(word);
                if (split.size() != 1)
                    continue;
                count.reset();
                count.bind(1, split.first() + QLatin1String(":D"));
                if (count.next() && count.int64(0) > 0)
                    frequencies.insert(word, count.int64(0));
            }
            return frequencies;
        }
        // A view of the index's vocabulary on this connection only; the
        // screenshots' text is the index's body column.
        if (!db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.screen_words "
                     "USING fts5vocab(main, memory_fts, col)"))
            return frequencies;
        SqlStatement lookup(db, "SELECT doc FROM temp.screen_words WHERE term = ?1 AND col = 'body'");
        for (const QString &word : words) {
            lookup.reset();
            lookup.bind(1, asIndexed(word));
            if (lookup.next())
                frequencies.insert(word, lookup.int64(0));
        }
        return frequencies;
    });
}
