#pragma once

#include <QString>
#include <memory>

struct sb_stemmer;

// Groups the forms of one word ("daemon", "daemons"; "store", "stored",
// "storing") with Snowball's stemmer for the language text is read in. The
// stem is a key, not a word to show: it may read oddly ("servic").
//
// One instance per thread: a Snowball stemmer keeps its working state in
// itself, and making one costs little next to reading a screenshot.
class WordStem
{
public:
    // languages in Tesseract's form ("eng+deu"). The first language picks the
    // stemmer: it is the one most text is read in. A language Snowball has no
    // stemmer for leaves words as they are, since another language's rules
    // would merge unrelated words.
    explicit WordStem(const QString &languages);
    ~WordStem();
    WordStem(const WordStem &) = delete;
    WordStem &operator=(const WordStem &) = delete;

    // Snowball's name for a Tesseract language code ("deu" → "german",
    // "spa_old" → "spanish"), or empty when it has no stemmer for it.
    static QString algorithmFor(const QString &tesseractCode);

    // Empty when words are kept as they are.
    QString algorithm() const { return m_algorithm; }

    QString stem(const QString &lowerWord);

private:
    struct Free
    {
        void operator()(sb_stemmer *stemmer) const;
    };
    QString m_algorithm;
    std::unique_ptr<sb_stemmer, Free> m_stemmer;
};
