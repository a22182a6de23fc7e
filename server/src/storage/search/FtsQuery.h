#pragma once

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

// Empty when the text has no letter or digit to search for.
QString build(const QString &userQuery);

// The same query with any phrase allowed to match, for a second pass when
// requiring every one found nothing. Empty when there is only one phrase.
QString buildAny(const QString &userQuery);

// The index splits words at symbols, so "C++" is the word "c" and "node.js"
// the words "node" "js" to it. A chunk whose symbols are part of the word
// (a "+" or "#" after a letter, a "." between letters or before one) must
// then also appear as typed: these are those chunks, lower-cased (ASCII
// only, as SQLite's lower() does), for the caller to require in the text.
QStringList literals(const QString &userQuery);

// The query's words as the index splits them (lower case, without accents),
// each once; the last is marked when it also matches as a prefix.
struct Word
{
    QString text;
    bool prefix = false;
};
QList<Word> words(const QString &userQuery);

// The query's phrases as the index's words, each phrase's words in order;
// the last phrase is marked when its last word also matches as a prefix. For
// a database whose own query language the caller writes (PostgreSQL's
// tsquery); the words hold letters and digits only.
struct Phrase
{
    QStringList words;
    bool prefix = false;
};
QList<Phrase> phraseWords(const QString &userQuery);

// Text split the way the index splits it: lower-cased runs of letters and
// digits, accents removed.
QStringList tokens(const QString &text);

} // namespace FtsQuery
