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

enum class Match { None, Prefix, Form, Exact };

Match matchOf(const QString &token, const FtsQuery::Word &word)
{
    if (token == word.text)
        return Match::Exact;
    if (word.forms.contains(token))
        return Match::Form;
    if (word.prefix && token.startsWith(word.text))
        return Match::Prefix;
    return Match::None;
}

double weightOf(Match match)
{
    switch (match) {
    case Match::Exact:
        return 1.0;
    case Match::Form:
        return kFormMatch;
    case Match::Prefix:
        return kPrefixMatch;
    case Match::None:
        break;
    }
    return 0.0;
}

QString asciiLower(const QString &text)
{
    QString lower = text;
    for (QChar &c : lower) {
        if (c.unicode() < 128)
            c = c.toLower();
    }
    return lower;
}

// The fewest words a stretch of one field needs to hold every query word,
// from the positions each is found at; 0 when some word is missing.
qsizetype shortestSpan(const QStringList &tokens, const QList<FtsQuery::Word> &words)
{
    QVector<std::pair<qsizetype, int>> found;
    for (qsizetype p = 0; p < tokens.size(); ++p) {
        for (int w = 0; w < words.size(); ++w) {
            if (matchOf(tokens[p], words[w]) != Match::None)
                found.append({p, w});
        }
    }
    QVector<int> inside(words.size(), 0);
    int covered = 0;
    qsizetype best = 0;
    qsizetype start = 0;
    for (qsizetype end = 0; end < found.size(); ++end) {
        if (inside[found[end].second]++ == 0)
            ++covered;
        while (covered == words.size()) {
            const qsizetype span = found[end].first - found[start].first + 1;
            if (best == 0 || span < best)
                best = span;
            if (--inside[found[start].second] == 0)
                --covered;
            ++start;
        }
    }
    return best;
}

// BM25F: each field's matches, weighted and normalised by the field's
// length, summed before saturation; each word weighted by how rare it is
// among the candidates, and by how it matched: as typed, as another form, or
// only as the start of a longer word. Words typed with their symbols ("c++")
// count where they stand as typed. Then words found together, as typed,
// count for more than the same words scattered.
void scoreWords(const QList<FtsQuery::Word> &words, QVector<Candidate> *candidates)
{
    struct Texts
    {
        QString raw[5];
        QStringList fields[5];
    };
    const Field fields[5] = {kTitle, kLead, kBody, kTopics, kUrl};
    bool anyLiteral = false;
    for (const FtsQuery::Word &word : words)
        anyLiteral = anyLiteral || !word.literal.isEmpty();
    QVector<Texts> split;
    split.reserve(candidates->size());
    for (const Candidate &c : std::as_const(*candidates)) {
        Texts t;
        const QString *raw[5] = {&c.title, &c.lead, &c.body, &c.topics, &c.url};
        for (int f = 0; f < 5; ++f) {
            t.fields[f] = FtsQuery::tokens(*raw[f]);
            if (anyLiteral)
                t.raw[f] = asciiLower(*raw[f]);
        }
        split.append(t);
    }
    const double n = double(candidates->size());
    for (const FtsQuery::Word &word : words) {
        QVector<double> weighted(candidates->size(), 0.0);
        QVector<Match> how(candidates->size(), Match::None);
        int having = 0;
        for (qsizetype i = 0; i < candidates->size(); ++i) {
            for (int f = 0; f < 5; ++f) {
                int tf = 0;
                if (!word.literal.isEmpty()) {
                    tf = int(split[i].raw[f].count(word.literal));
                    if (tf > 0)
                        how[i] = Match::Exact;
                } else {
                    for (const QString &token : std::as_const(split[i].fields[f])) {
                        const Match match = matchOf(token, word);
                        if (match == Match::None)
                            continue;
                        ++tf;
                        how[i] = std::max(how[i], match);
                    }
                }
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
            (*candidates)[i].lexical += weightOf(how[i]) * idf * weighted[i] / (kK1 + weighted[i]);
    }
    if (words.size() < 2)
        return;
    for (qsizetype i = 0; i < candidates->size(); ++i) {
        double closeness = 0;
        // Title, lead and text: the fields that are running text.
        for (int f = 0; f < 3; ++f) {
            const qsizetype span = shortestSpan(split[i].fields[f], words);
            if (span > 0)
                closeness = std::max(closeness, double(words.size() - 1) / double(std::max<qsizetype>(1, span - 1)));
        }
        (*candidates)[i].lexical *= 1 + kProximity * std::min(1.0, closeness);
    }
}

} // namespace

void rank(const QString &query, QVector<Candidate> *candidates, const FtsQuery::Expansion &expansion)
{
    const QList<FtsQuery::Word> words = FtsQuery::words(query, expansion);
    scoreWords(words, candidates);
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
        = kSemanticWeight * std::clamp(double(words.size() - 1) / 2.0, 0.0, 1.0);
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

namespace {

// A heading as people see it, for telling two screenshots of one page apart
// from two pages: case, spacing and symbols aside.
QString headingKey(const QString &title)
{
    const QString words = FtsQuery::tokens(title).join(QLatin1Char(' '));
    return words.isEmpty() ? QString() : QStringLiteral("heading:") + words;
}

struct Member
{
    qint64 id;
    QString date;
    QString title;
    QString url;
};

QJsonArray newestFirst(QVector<Member> members, bool withUrl)
{
    std::stable_sort(members.begin(), members.end(),
                     [](const Member &a, const Member &b) { return a.date > b.date; });
    QJsonArray list;
    for (const Member &m : std::as_const(members)) {
        QJsonObject item{{QStringLiteral("id"), m.id}, {QStringLiteral("date"), m.date},
                         {QStringLiteral("title"), m.title}};
        if (withUrl)
            item.insert(QStringLiteral("url"), m.url);
        list.append(item);
    }
    return list;
}

} // namespace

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
        QVector<Member> screenshots;
        QVector<Member> visitList;
        QString source; // of the newest screenshot
    };
    QVector<Group> groups;
    // A page is known by its address (a visit's, the first one read on a
    // screenshot) and, for a screenshot with no address read, by its
    // heading: the same page seen in light and dark, at two scales, reads
    // alike. A visit joins such a screenshot's page by a title that is that
    // heading; two visits are one page by address only ("Quarterly review"
    // is many pages), and an address read beats a heading shared by many.
    QHash<QString, qsizetype> pages;
    for (const Candidate &c : ranked) {
        const bool visit = c.kind == QLatin1String("visit");
        const QString address = c.url.isEmpty() ? QString() : QStringLiteral("url:") + PageKey::of(c.url);
        const QString heading = headingKey(c.title);
        qsizetype index = -1;
        if (!address.isEmpty())
            index = pages.value(address, -1);
        const bool byHeading = !heading.isEmpty() && (visit || address.isEmpty());
        if (index < 0 && byHeading)
            index = pages.value(heading, -1);
        if (index < 0) {
            // Only the first limit pages are shown, but later candidates may
            // still belong to one of them.
            if (groups.size() == limit)
                continue;
            index = groups.size();
            QJsonObject item{
                {QStringLiteral("kind"), c.kind},     {QStringLiteral("id"), c.id},
                {QStringLiteral("title"), c.title},   {QStringLiteral("url"), c.url},
                {QStringLiteral("source"), c.source}, {QStringLiteral("snippet"), snippetOf ? snippetOf(c) : c.snippet},
                {QStringLiteral("score"), c.score},
            };
            groups.append(Group{item});
        }
        Group &group = groups[index];
        if (!address.isEmpty())
            pages.insert(address, index);
        if (!visit && byHeading)
            pages.insert(heading, index);
        if (!c.device.isEmpty() && !group.devices.contains(c.device))
            group.devices.append(c.device);
        group.date = std::max(group.date, c.date);
        if (visit) {
            ++group.count;
            group.visits += c.visitCount;
            if (!c.profile.isEmpty() && !group.profiles.contains(c.profile))
                group.profiles.append(c.profile);
            group.visitList.append({c.id, c.date, c.title, c.url});
        } else {
            if (group.screenshots.isEmpty() || c.date > group.screenshots.first().date)
                group.source = c.source;
            group.screenshots.append({c.id, c.date, c.title, c.url});
            std::stable_sort(group.screenshots.begin(), group.screenshots.end(),
                             [](const Member &a, const Member &b) { return a.date > b.date; });
        }
    }
    QJsonArray answer;
    for (Group &group : groups) {
        // Named in a fixed order, whichever visit ranked first.
        group.profiles.sort();
        group.devices.sort();
        QJsonObject item = group.item;
        item.insert(QStringLiteral("date"), group.date);
        item.insert(QStringLiteral("device"), group.devices.join(QStringLiteral(", ")));
        if (!group.screenshots.isEmpty()) {
            // The page's picture is its newest screenshot.
            item.insert(QStringLiteral("kind"), QStringLiteral("screenshot"));
            item.insert(QStringLiteral("id"), group.screenshots.first().id);
            item.insert(QStringLiteral("source"), group.source);
            item.insert(QStringLiteral("screenshot_count"), qint64(group.screenshots.size()));
            item.insert(QStringLiteral("screenshots"), newestFirst(group.screenshots, false));
        }
        if (group.count > 0) {
            item.insert(QStringLiteral("count"), group.count);
            item.insert(QStringLiteral("visit_count"), group.visits);
            item.insert(QStringLiteral("profiles"), QJsonArray::fromStringList(group.profiles));
            item.insert(QStringLiteral("devices"), QJsonArray::fromStringList(group.devices));
            item.insert(QStringLiteral("visits"), newestFirst(group.visitList, true));
        }
        answer.append(item);
    }
    return answer;
}

} // namespace SearchRanking
