#pragma once

#include "analysis/WordCorpus.h"

class Storage;

// The owner's screenshots as the corpus for topic weights, read from the
// search index's own word counts: no second copy of the words is kept.
class ArchiveWordCorpus : public WordCorpus
{
public:
    explicit ArchiveWordCorpus(Storage &storage);

    qint64 documentCount() const override;
    // Words are matched as the index stores them: lower case, without accents.
    QHash<QString, qint64> documentFrequencies(const QStringList &words) const override;

private:
    Storage &m_storage;
};
