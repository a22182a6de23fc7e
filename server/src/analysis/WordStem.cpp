#include "analysis/WordStem.h"

#include <QStringList>
#include <libstemmer.h>

namespace {

// Tesseract's models are named by ISO 639-2 codes, with a suffix for a script
// or period ("deu_latf", "spa_old"). Snowball knows these languages by name.
constexpr struct
{
    const char *code;
    const char *algorithm;
} kAlgorithms[] = {
    {"ara", "arabic"},     {"hye", "armenian"}, {"eus", "basque"},     {"cat", "catalan"},   {"dan", "danish"},
    {"nld", "dutch"},      {"eng", "english"},  {"fin", "finnish"},    {"fra", "french"},    {"deu", "german"},
    {"frk", "german"},     {"ell", "greek"},    {"hin", "hindi"},      {"hun", "hungarian"}, {"ind", "indonesian"},
    {"gle", "irish"},      {"ita", "italian"},  {"lit", "lithuanian"}, {"nep", "nepali"},    {"nor", "norwegian"},
    {"por", "portuguese"}, {"ron", "romanian"}, {"rus", "russian"},    {"srp", "serbian"},   {"spa", "spanish"},
    {"swe", "swedish"},    {"tam", "tamil"},    {"tur", "turkish"},    {"yid", "yiddish"},
};

} // namespace

void WordStem::Free::operator()(sb_stemmer *stemmer) const
{
    sb_stemmer_delete(stemmer);
}

QString WordStem::algorithmFor(const QString &tesseractCode)
{
    const QString base = tesseractCode.section(QLatin1Char('_'), 0, 0);
    for (const auto &entry : kAlgorithms) {
        if (base == QLatin1String(entry.code))
            return QString::fromLatin1(entry.algorithm);
    }
    return {};
}

WordStem::WordStem(const QString &languages)
    : m_algorithm(algorithmFor(languages.section(QLatin1Char('+'), 0, 0)))
{
    if (m_algorithm.isEmpty())
        return;
    m_stemmer.reset(sb_stemmer_new(m_algorithm.toLatin1().constData(), "UTF_8"));
    // An older libstemmer may lack a newer language: words are then kept as
    // they are rather than failing the analysis.
    if (!m_stemmer)
        m_algorithm.clear();
}

WordStem::~WordStem() = default;

QString WordStem::stem(const QString &lowerWord)
{
    if (!m_stemmer)
        return lowerWord;
    for (const QChar c : lowerWord) {
        if (!c.isLetter())
            return lowerWord; // identifiers and numbers are kept as they are
    }
    // English stems a short word ending in "ed" as a past form ("embed" →
    // "emb", apart from "embedded" → "embed"); such a word is more often a
    // word of its own, so it is kept whole and meets its longer forms.
    if (m_algorithm == QLatin1String("english") && lowerWord.size() <= 5 && lowerWord.endsWith(QLatin1String("ed")))
        return lowerWord;
    const QByteArray utf8 = lowerWord.toUtf8();
    const sb_symbol *stemmed
        = sb_stemmer_stem(m_stemmer.get(), reinterpret_cast<const sb_symbol *>(utf8.constData()), int(utf8.size()));
    if (!stemmed)
        return lowerWord; // out of memory: the word is its own group
    return QString::fromUtf8(reinterpret_cast<const char *>(stemmed), sb_stemmer_length(m_stemmer.get()));
}
