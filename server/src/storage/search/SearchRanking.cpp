#include "storage/search/SearchRanking.h"

#include "analysis/Embedding.h"
#include "storage/search/FtsQuery.h"
#include "storage/search/PageKey.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace SearchRanking {

namespace {

int occurrences(const QStringList &tokens, const FtsQuery::Word &word)
{
    int count = 0;
    for (const QString &token : tokens) {
        if (word.prefix ? token.startsWith(word.text) : token == word.text)
            ++count;
    }
    return count;
}

// BM25F: each field's matches, weighted and normalised by the field's
// length, summed before saturation; each word weighted by how rare it is
// among the candidates.
void scoreWords(const QString &query, QVector<Candidate> *candidates)
{
    const QList<FtsQuery::Word> words = FtsQuery::words(query);
    struct Tokens
    {
        QStringList fields[5];
    };
    const Field fields[5] = {kTitle, kLead, kBody, kTopics, kUrl};
    QVector<Tokens> split;
    split.reserve(candidates->size());
    for (const Candidate &c : std::as_const(*candidates)) {
        Tokens t;
        t.fields[0] = FtsQuery::tokens(c.title);
        t.fields[1] = FtsQuery::tokens(c.lead);
        t.fields[2] = FtsQuery::tokens(c.body);
        t.fields[3] = FtsQuery::tokens(c.topics);
        t.fields[4] = FtsQuery::tokens(c.url);
        split.append(t);
    }
    const double n = double(candidates->size());
    for (const FtsQuery::Word &word : words) {
        QVector<double> weighted(candidates->size(), 0.0);
        int having = 0;
        for (qsizetype i = 0; i < candidates->size(); ++i) {
            for (int f = 0; f < 5; ++f) {
                const int tf = occurrences(split[i].fields[f], word);
                if (tf == 0)
                    continue;
                const double length = double(split[i].fields[f].size()) / fields[f].usualLength;
                weighted[i] += fields[f].weight * tf / (1 - kB + kB * length);
            }
            if (weighted[i] > 0)
                ++having;
        }
        const double idf = std::log(1 + (n - having + 0.5) / (having + 0.5));
        for (qsizetype i = 0; i < candidates->size(); ++i)
            (*candidates)[i].lexical += idf * weighted[i] / (kK1 + weighted[i]);
    }
}

} // namespace

void rank(const QString &query, QVector<Candidate> *candidates)
{
    scoreWords(query, candidates);
    // The lexical score has no fixed scale, so it is read relative to the
    // best candidate of this search: the best match gets 1.
    double best = 0;
    for (const Candidate &c : std::as_const(*candidates))
        best = std::max(best, c.lexical);
    // Recency by rank among the candidates, not by age: an archive of one
    // busy week and one of ten years order their results alike.
    QStringList dates;
    for (const Candidate &c : std::as_const(*candidates))
        dates.append(c.date);
    dates.sort();
    const double span = std::max<qsizetype>(1, dates.size() - 1);
    const QVector<float> queryVector = embedText(query);
    const double semanticWeight
        = kSemanticWeight * std::clamp(double(FtsQuery::words(query).size() - 1) / 2.0, 0.0, 1.0);
    const double lexicalWeight = 1.0 - semanticWeight;
    for (Candidate &c : *candidates) {
        const double lexical = best > 0 ? std::max(0.0, c.lexical) / best : 1.0;
        const double semantic = std::max(0.0f, cosineSimilarity(queryVector, c.embedding));
        const auto newer = std::lower_bound(dates.cbegin(), dates.cend(), c.date) - dates.cbegin();
        const double recency = dates.size() > 1 ? double(newer) / span : 1.0;
        c.score = lexicalWeight * lexical + semanticWeight * semantic + kRecencyWeight * recency;
    }
    std::stable_sort(candidates->begin(), candidates->end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
}

QJsonArray results(const QVector<Candidate> &ranked, int limit,
                   const std::function<QString(const Candidate &)> &snippetOf)
{
    struct Group
    {
        QJsonObject item;
        qint64 count = 0;
        qint64 visits = 0;
        QStringList profiles;
        QStringList devices;
        QString date;
    };
    QVector<Group> groups;
    QHash<QString, qsizetype> pages;
    for (const Candidate &c : ranked) {
        const bool visit = c.kind == QLatin1String("visit");
        const QString key = visit ? PageKey::of(c.url) : QString();
        if (visit) {
            if (const auto found = pages.constFind(key); found != pages.constEnd()) {
                Group &group = groups[*found];
                ++group.count;
                group.visits += c.visitCount;
                if (!c.profile.isEmpty() && !group.profiles.contains(c.profile))
                    group.profiles.append(c.profile);
                if (!c.device.isEmpty() && !group.devices.contains(c.device))
                    group.devices.append(c.device);
                group.date = std::max(group.date, c.date);
                continue;
            }
            // Only the first limit groups are shown, but later candidates may
            // still belong to one of them.
            if (groups.size() == limit)
                continue;
            pages.insert(key, groups.size());
        } else if (groups.size() == limit) {
            continue;
        }
        QJsonObject item{
            {QStringLiteral("kind"), c.kind},     {QStringLiteral("id"), c.id},
            {QStringLiteral("title"), c.title},   {QStringLiteral("url"), c.url},
            {QStringLiteral("source"), c.source}, {QStringLiteral("snippet"), snippetOf ? snippetOf(c) : c.snippet},
            {QStringLiteral("score"), c.score},
        };
        Group group{item, 1, c.visitCount, {}, {}, c.date};
        if (!c.profile.isEmpty())
            group.profiles.append(c.profile);
        if (!c.device.isEmpty())
            group.devices.append(c.device);
        groups.append(group);
    }
    QJsonArray answer;
    for (Group &group : groups) {
        // Named in a fixed order, whichever visit ranked first.
        group.profiles.sort();
        group.devices.sort();
        QJsonObject item = group.item;
        item.insert(QStringLiteral("date"), group.date);
        item.insert(QStringLiteral("device"), group.devices.join(QStringLiteral(", ")));
        if (item.value(QStringLiteral("kind")).toString() == QLatin1String("visit")) {
            item.insert(QStringLiteral("count"), group.count);
            item.insert(QStringLiteral("visit_count"), group.visits);
            item.insert(QStringLiteral("profiles"), QJsonArray::fromStringList(group.profiles));
            item.insert(QStringLiteral("devices"), QJsonArray::fromStringList(group.devices));
        }
        answer.append(item);
    }
    return answer;
}

} // namespace SearchRanking
