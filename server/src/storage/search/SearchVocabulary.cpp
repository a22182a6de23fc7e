/*
 * Keeps, per account, the words that screenshots and visits are indexed by, and answers lookups on
 * them before a search runs. The schema creates search_words, holding per word items (rows that
 * contain it) and screens (screenshots whose read text contains it); triggers subtract a row's old
 * words and add its new ones, and a fill counts the rows already present. SQLite's triggers split
 * text with archive_words, which addSqliteFunctions must register on each writing connection;
 * PostgreSQL's read each row's search column, its weight-D words standing for the read text.
 * forms, holdsPrefix and nearest each scan one range of words sharing a start, giving nullopt when
 * the query fails.
 */
#include "storage/search/SearchVocabulary.h"

#include "analysis/WordStem.h"
#include "storage/db/AccountScope.h"
#include "storage/db/Database.h"
#include "storage/search/EditDistance.h"
#include "storage/search/FtsQuery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <sqlite3.h>
#include <algorithm>

namespace {

// A screenshot's words as its index row has them: title, the lead (summary
// and first lines, whose cut may end inside a word), text, topics and
// addresses. Topics and addresses are JSON arrays; their quotes and commas
// split like any other symbol.
#define SCREENSHOT_TEXT(row)                                                                                          \
    "coalesce(" row ".title, '') || ' ' || coalesce(" row ".summary, '') || ' ' || substr(coalesce(" row              \
    ".ocr_text, ''), 1, 300) || ' ' || coalesce(" row ".ocr_text, '') || ' ' || coalesce(" row ".topics, '') || ' ' " \
    "|| coalesce(" row ".urls, '')"
// The url is not coalesced: a NULL url makes the whole text NULL, which archiveWords reads as no
// words.
#define VISIT_TEXT(row) "coalesce(" row ".title, '') || ' ' || " row ".url"

// screen is the text read on a screenshot ('' for a visit): its words are
// also counted in screens, the topic weights' corpus.
#define ADD_WORDS(row, text, screen)                                                                                  \
    "INSERT INTO search_words(account_id, word, items, screens) SELECT " row ".account_id, value, 1, "              \
    "value IN (SELECT value FROM json_each(archive_words(" screen "))) "                                             \
    "FROM json_each(archive_words(" text ")) WHERE true "                                                           \
    "ON CONFLICT(account_id, word) DO UPDATE SET items = items + 1, screens = screens + excluded.screens;\n"
// Undoes ADD_WORDS for a row's old text: each of its distinct words loses one item, and one screen
// when it is also in the old read text (the IN yields 0 or 1); a word left at zero items is
// deleted. The WHERE true in ADD_WORDS lets SQLite parse its ON CONFLICT after a SELECT.
#define REMOVE_WORDS(row, text, screen)                                                                               \
    "UPDATE search_words SET items = items - 1, "                                                                   \
    "screens = screens - (word IN (SELECT value FROM json_each(archive_words(" screen "))))"                         \
    " WHERE account_id = " row ".account_id "                                                                       \
    "AND word IN (SELECT value FROM json_each(archive_words(" text ")));\n"                                          \
    "DELETE FROM search_words WHERE account_id = " row ".account_id AND items <= 0 "                                 \
    "AND word IN (SELECT value FROM json_each(archive_words(" text ")));\n"
#define SCREEN_TEXT(row) "coalesce(" row ".ocr_text, '')"

// The screenshot update trigger fires on any write to those columns, even an unchanged one, and
// then subtracts and re-adds the same words; the visit trigger skips writes that change neither
// title nor url. The closing INSERT counts existing rows per account and word, so the table starts
// in step with them.
const char *const kSqliteVersion6 = R"SQL(
CREATE TABLE search_words(
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  word TEXT NOT NULL,
  items INTEGER NOT NULL,
  screens INTEGER NOT NULL,
  PRIMARY KEY(account_id, word)
) WITHOUT ROWID;
CREATE TRIGGER screenshots_words_insert AFTER INSERT ON screenshots BEGIN
)SQL" ADD_WORDS("new", SCREENSHOT_TEXT("new"), SCREEN_TEXT("new")) R"SQL(
END;
CREATE TRIGGER screenshots_words_update AFTER UPDATE OF title, summary, ocr_text, topics, urls ON screenshots BEGIN
)SQL" REMOVE_WORDS("old", SCREENSHOT_TEXT("old"), SCREEN_TEXT("old")) ADD_WORDS("new", SCREENSHOT_TEXT("new"), SCREEN_TEXT("new")) R"SQL(
END;
CREATE TRIGGER screenshots_words_delete AFTER DELETE ON screenshots BEGIN
)SQL" REMOVE_WORDS("old", SCREENSHOT_TEXT("old"), SCREEN_TEXT("old")) R"SQL(
END;
CREATE TRIGGER visits_words_insert AFTER INSERT ON visits BEGIN
)SQL" ADD_WORDS("new", VISIT_TEXT("new"), "''") R"SQL(
END;
CREATE TRIGGER visits_words_update AFTER UPDATE OF title, url ON visits
WHEN old.title IS NOT new.title OR old.url IS NOT new.url BEGIN
)SQL" REMOVE_WORDS("old", VISIT_TEXT("old"), "''") ADD_WORDS("new", VISIT_TEXT("new"), "''") R"SQL(
END;
CREATE TRIGGER visits_words_delete AFTER DELETE ON visits BEGIN
)SQL" REMOVE_WORDS("old", VISIT_TEXT("old"), "''") R"SQL(
END;
INSERT INTO search_words(account_id, word, items, screens)
SELECT account_id, word, count(*), sum(screen) FROM (
  SELECT s.account_id AS account_id, j.value AS word,
         j.value IN (SELECT value FROM json_each(archive_words()SQL" SCREEN_TEXT("s") R"SQL())) AS screen
  FROM screenshots s, json_each(archive_words()SQL" SCREENSHOT_TEXT("s") R"SQL()) j
  UNION ALL
  SELECT v.account_id, j.value, 0 FROM visits v, json_each(archive_words()SQL" VISIT_TEXT("v") R"SQL()) j
) GROUP BY account_id, word;
)SQL";

// PostgreSQL rows carry their words already (the search column). Words are
// compared byte by byte, so a range of them is a prefix whatever the
// database's collation. Each trigger takes its words in order, so two
// writers of one account lock the rows they share in the same order.
const char *const kPostgresVersion6 = R"SQL(
CREATE TABLE search_words(
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  word TEXT COLLATE "C" NOT NULL,
  items BIGINT NOT NULL,
  screens BIGINT NOT NULL,
  PRIMARY KEY(account_id, word)
);
CREATE FUNCTION search_words_follow() RETURNS trigger LANGUAGE plpgsql AS $body$
DECLARE
  screen BOOLEAN := TG_TABLE_NAME = 'screenshots';
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE search_words
    SET items = items - 1,
        screens = screens - (screen AND word = ANY(tsvector_to_array(ts_filter(OLD.search, '{d}'))))::int
    WHERE account_id = OLD.account_id AND word = ANY(tsvector_to_array(OLD.search));
    DELETE FROM search_words
    WHERE account_id = OLD.account_id AND items <= 0 AND word = ANY(tsvector_to_array(OLD.search));
  END IF;
  IF TG_OP <> 'DELETE' THEN
    INSERT INTO search_words(account_id, word, items, screens)
    SELECT NEW.account_id, w, 1, (screen AND w = ANY(tsvector_to_array(ts_filter(NEW.search, '{d}'))))::int
    FROM unnest(tsvector_to_array(NEW.search)) AS w ORDER BY w
    ON CONFLICT(account_id, word)
    DO UPDATE SET items = search_words.items + 1, screens = search_words.screens + excluded.screens;
  END IF;
  RETURN NULL;
END
$body$;
CREATE TRIGGER screenshots_words AFTER INSERT OR DELETE ON screenshots
  FOR EACH ROW EXECUTE FUNCTION search_words_follow();
CREATE TRIGGER screenshots_words_update AFTER UPDATE OF search ON screenshots
  FOR EACH ROW WHEN (OLD.search IS DISTINCT FROM NEW.search) EXECUTE FUNCTION search_words_follow();
CREATE TRIGGER visits_words AFTER INSERT OR DELETE ON visits
  FOR EACH ROW EXECUTE FUNCTION search_words_follow();
CREATE TRIGGER visits_words_update AFTER UPDATE OF search ON visits
  FOR EACH ROW WHEN (OLD.search IS DISTINCT FROM NEW.search) EXECUTE FUNCTION search_words_follow();
INSERT INTO search_words(account_id, word, items, screens)
SELECT account_id, w, count(*), sum(screen) FROM (
  SELECT account_id, w, (w = ANY(tsvector_to_array(ts_filter(search, '{d}'))))::int AS screen
  FROM screenshots, unnest(tsvector_to_array(search)) AS w
  UNION ALL
  SELECT account_id, unnest(tsvector_to_array(search)), 0 FROM visits
) AS held GROUP BY account_id, w;
)SQL";

// Gives the distinct words of its argument as a compact JSON array for json_each. Dropping
// duplicates makes one row add at most one to a word's items, however often the word occurs; the
// screenshot text holds its first 300 characters twice.
void archiveWords(sqlite3_context *context, int, sqlite3_value **values)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(values[0]));
    QStringList words = FtsQuery::tokens(QString::fromUtf8(text ? text : ""));
    words.removeDuplicates();
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(words)).toJson(QJsonDocument::Compact);
    // SQLITE_TRANSIENT has SQLite copy the bytes, since json is freed on return.
    sqlite3_result_text(context, json.constData(), int(json.size()), SQLITE_TRANSIENT);
}

// The end of the range of words that start with prefix: words compare by
// their UTF-8 bytes, on SQLite as on PostgreSQL (column collation "C").
QString afterPrefix(const QString &prefix)
{
    // Example: prefix "stud" bounds a range from "stud" up to "stud" followed by U+FFFF, which
    // takes in "study" and "students".
    return prefix + QChar(0xFFFF);
}

} // namespace

SchemaSteps SearchVocabulary::schema()
{
    // Static, so the buffer whose constData() the steps hold outlives this call; the PostgreSQL
    // SQL is followed by AccountScope's policy SQL for search_words.
    static const QByteArray postgres = QByteArray(kPostgresVersion6) + AccountScope::policySql("search_words");
    // Each list's sixth entry carries the SQL named for version 6; the earlier entries are null.
    return {{nullptr, nullptr, nullptr, nullptr, nullptr, kSqliteVersion6},
            {nullptr, nullptr, nullptr, nullptr, nullptr, postgres.constData()}};
}

bool SearchVocabulary::addSqliteFunctions(sqlite3 *db)
{
    // One argument, flagged deterministic and innocuous; true only when registration returns
    // SQLITE_OK.
    return sqlite3_create_function_v2(db, "archive_words", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, archiveWords, nullptr, nullptr, nullptr)
        == SQLITE_OK;
}

// Example: "teh" (3) allows 0, "clustr" (6) allows 1, "cluster" (7) allows 2.
int SearchVocabulary::tolerance(qsizetype length)
{
    if (length < 4)
        return 0;
    return length < 7 ? 1 : 2;
}

std::optional<QStringList> SearchVocabulary::forms(Database &db, qint64 account, const QString &word,
                                                   WordStem &stemmer)
{
    const QString stem = stemmer.stem(word);
    // A stem reads as its word's start, give or take the end Snowball
    // rewrote ("studies", "study": "studi"); what shares that start is read
    // and kept if its stem is the same.
    qsizetype common = 0;
    while (common < std::min(stem.size(), word.size()) && stem[common] == word[common])
        ++common;
    // Example: "studies" stems to "studi"; they share 5 letters, capped at the stem's length less
    // one (4) and kept at least 3, so the range starts at "stud": "study" (stem "studi") is kept,
    // "student" is read and dropped.
    const QString prefix = word.left(std::max<qsizetype>(std::min<qsizetype>(common, stem.size() - 1), 3));
    // A word of two letters is only itself.
    const bool alone = word.size() < 3;
    // Only the first 400 words of the range in byte order are read, so a form past them is not
    // offered; both bounds are inclusive.
    SqlStatement lookup(db, "SELECT word FROM search_words WHERE account_id = ?1 AND word >= ?2 AND word <= ?3 "
                            "ORDER BY word LIMIT 400");
    lookup.bind(1, account);
    // For a short word both bounds are the word itself, so the result is that word when held and
    // empty otherwise.
    lookup.bind(2, alone ? word : prefix);
    lookup.bind(3, alone ? word : afterPrefix(prefix));
    QStringList found;
    while (lookup.next()) {
        const QString held = lookup.text(0);
        if (held == word || (!alone && stemmer.stem(held) == stem))
            found.append(held);
    }
    // Checked after every row is read, so a failure part way gives nullopt rather than a partial
    // list; an empty list means the query ran and holds no form.
    if (lookup.failed() || !lookup.isValid())
        return std::nullopt;
    return found;
}

std::optional<bool> SearchVocabulary::holdsPrefix(Database &db, qint64 account, const QString &prefix)
{
    // Only existence matters, so one row suffices; the upper bound is exclusive.
    SqlStatement lookup(db, "SELECT 1 FROM search_words WHERE account_id = ?1 AND word >= ?2 AND word < ?3 LIMIT 1");
    lookup.bind(1, account);
    lookup.bind(2, prefix);
    lookup.bind(3, afterPrefix(prefix));
    const bool held = lookup.next();
    if (lookup.failed() || !lookup.isValid())
        return std::nullopt;
    while (lookup.next()) { }
    return held;
}

std::optional<QString> SearchVocabulary::nearest(Database &db, qint64 account, const QString &word)
{
    const int limit = tolerance(word.size());
    // An empty string, not nullopt, for words under four letters: no query runs and nothing is
    // corrected.
    if (limit == 0)
        return QString();
    // A misspelling nearly always keeps its first letter; reading only the
    // words that start with it keeps a large vocabulary cheap to search.
    const QString first = word.left(1);
    // A word more than limit characters longer or shorter needs more than limit edits, so the
    // length test drops it before any distance is computed.
    SqlStatement lookup(db, "SELECT word, items FROM search_words WHERE account_id = ?1 AND word >= ?2 AND word < ?3 "
                            "AND length(word) BETWEEN ?4 AND ?5");
    lookup.bind(1, account);
    lookup.bind(2, first);
    lookup.bind(3, afterPrefix(first));
    lookup.bind(4, qint64(word.size() - limit));
    lookup.bind(5, qint64(word.size() + limit));
    QString best;
    // Starting one past the limit lets the first word within the limit become the best.
    int bestDistance = limit + 1;
    qint64 bestItems = 0;
    while (lookup.next()) {
        const QString held = lookup.text(0);
        const int distance = EditDistance::between(word, held, limit);
        if (distance > limit)
            continue;
        const qint64 items = lookup.int64(1);
        // Nearer wins; at equal distance the word held by more items wins, and at equal items the
        // one read first stays. Example: "clustr" (limit 1) reads words from "c" of 5 to 7
        // letters; "cluster" at distance 1 is kept, one two edits off is skipped, and a held
        // "clustr" would win at 0.
        if (distance < bestDistance || (distance == bestDistance && items > bestItems)) {
            best = held;
            bestDistance = distance;
            bestItems = items;
        }
    }
    if (lookup.failed() || !lookup.isValid())
        return std::nullopt;
    return best;
}
