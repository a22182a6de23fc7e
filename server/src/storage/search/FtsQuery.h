#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Turns what a person typed into an FTS5 query that can only match words.
// Text in double quotes is one phrase: its words must appear together and in
// that order. Every other whitespace-separated chunk is a phrase of its own
// (so "AND", "NEAR", "title:", "*", "^" and brackets are plain text). All
// phrases must match, and the last one also matches as a prefix (from two
// characters on), for results while typing; a phrase whose closing quote is
// not typed yet counts as still being typed.
namespace FtsQuery {

inline constexpr int kMaxTerms = 16;

// Words a typed word also matches, by the typed word (as tokens() gives it):
// the forms of it the archive holds ("run": "running", "runs"). Only a chunk
// that is one word is widened; a phrase stays as typed.
using Expansion = QHash<QString, QStringList>;

// Empty when the text has no letter or digit to search for.
QString build(const QString &userQuery, const Expansion &expansion = {});

// The same query with any phrase allowed to match, for a second pass when
// requiring every one found nothing. Empty when there is only one phrase.
QString buildAny(const QString &userQuery, const Expansion &expansion = {});

// The index splits words at symbols, so "C++" is the word "c" and "node.js"
// the words "node" "js" to it. A chunk whose symbols are part of the word
// (a "+" or "#" after a letter, a "." between letters or before one) must
// then also appear as typed: these are those chunks, lower-cased (ASCII
// only, as SQLite's lower() does), for the caller to require in the text.
QStringList literals(const QString &userQuery);

// The query's words as the index splits them (lower case, without accents),
// each once; the last is marked when it also matches as a prefix. forms are
// the other words it matches (Expansion); literal is the chunk as typed when
// its symbols belong to it ("c++" for the word "c"): only that counts then.
struct Word
{
    QString text;
    bool prefix = false;
    QStringList forms;
    QString literal;
};
QList<Word> words(const QString &userQuery, const Expansion &expansion = {});

// The chunks typed, in order, each with whether it was between quotes: what
// a corrected query is put together from again.
struct Chunk
{
    QString text;
    bool quoted = false;
};
QList<Chunk> chunks(const QString &userQuery);
QString join(const QList<Chunk> &chunks);

// The query's phrases as the index's words, each phrase's words in order;
// the last phrase is marked when its last word also matches as a prefix. For
// a database whose own query language the caller writes (PostgreSQL's
// tsquery); the words hold letters and digits only.
struct Phrase
{
    QStringList words;
    bool prefix = false;
    QStringList alternatives; // for a phrase of one word: its other forms
};
QList<Phrase> phraseWords(const QString &userQuery, const Expansion &expansion = {});

// Text split the way the index splits it: lower-cased runs of letters and
// digits, accents removed.
QStringList tokens(const QString &text);

} // namespace FtsQuery
