/*
 * Answers the topic-weight corpus questions for one account by querying that account's storage:
 * how many screenshots it has, and for each asked word the per-account screen count kept in
 * search_words. Each word is normalized the way the index stores it before being looked up.
 */
#include "storage/ArchiveWordCorpus.h"

#include "storage/Storage.h"
#include "storage/search/FtsQuery.h"

ArchiveWordCorpus::ArchiveWordCorpus(Storage &storage, qint64 account)
    : m_storage(storage)
    , m_account(account)
{ }

qint64 ArchiveWordCorpus::documentCount() const
{
    return m_storage.withAccount(m_account, [this](Database &db) -> qint64 {
        SqlStatement count(db, "SELECT count(*) FROM screenshots WHERE account_id = ?1");
        count.bind(1, m_account);
        return count.next() ? count.int64(0) : 0;
    });
}

QHash<QString, qint64> ArchiveWordCorpus::documentFrequencies(const QStringList &words) const
{
    return m_storage.withAccount(m_account, [&](Database &db) {
        QHash<QString, qint64> frequencies;
        SqlStatement lookup(db, "SELECT screens FROM search_words WHERE account_id = ?1 AND word = ?2");
        for (const QString &word : words) {
            // The index folds case and drops accents ("Zeppélin" is "zeppelin").
            const QStringList split = FtsQuery::tokens(word);
            // A word that splits into no tokens or into several has no single entry in the index,
            // so it is left out of the result instead of being counted as zero.
            if (split.size() != 1)
                continue;
            // The one prepared statement is reused for every word, so it is reset and rebound each
            // time.
            lookup.reset();
            lookup.bind(1, m_account);
            lookup.bind(2, split.first());
            // Only a positive count is inserted, so a word the account never had is simply missing
            // from the hash.
            if (lookup.next() && lookup.int64(0) > 0)
                frequencies.insert(word, lookup.int64(0));
            // Reads any further rows so the statement is run to its end before the next reset.
            while (lookup.next()) { }
        }
        return frequencies;
    });
}
