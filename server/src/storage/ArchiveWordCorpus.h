#pragma once

#include "analysis/WordCorpus.h"

class Storage;

// One account's screenshots as the corpus for topic weights, read from the
// search's per-account word counts (SearchVocabulary): no second copy of the
// words is kept, and no other account's words weigh in.
class ArchiveWordCorpus : public WordCorpus
{
public:
    ArchiveWordCorpus(Storage &storage, qint64 account);

    qint64 documentCount() const override;
    // Words are matched as the index stores them: lower case, without accents.
    QHash<QString, qint64> documentFrequencies(const QStringList &words) const override;

private:
    Storage &m_storage;
    qint64 m_account;
};
