#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// How common words are across the owner's own screenshots: the archive is
// the corpus that says which words set one screen apart from the others.
class WordCorpus
{
public:
    virtual ~WordCorpus() = default;

    // Screenshots in the archive.
    virtual qint64 documentCount() const = 0;

    // For each lower-case word, how many screenshots' text holds it. Words
    // no screenshot holds may be left out.
    virtual QHash<QString, qint64> documentFrequencies(const QStringList &words) const = 0;
};
