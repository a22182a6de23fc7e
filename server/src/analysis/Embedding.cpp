#include "analysis/Embedding.h"

#include "analysis/TextWords.h"

#include <QtEndian>
#include <cmath>
#include <cstring>

namespace {

// FNV-1a over UTF-8: stable across Qt versions and processes, unlike qHash,
// which is seeded per process.
quint64 fnv1a(const QByteArray &bytes)
{
    quint64 hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The sign bit halves the bias that colliding features add to each other.
void addFeature(QVector<float> &vector, const QString &feature, float weight)
{
    const quint64 hash = fnv1a(feature.toUtf8());
    const int bucket = static_cast<int>(hash % kEmbeddingDimensions);
    const float sign = (hash >> 63) ? -1.0f : 1.0f;
    vector[bucket] += sign * weight;
}

} // namespace

QVector<float> embedText(const QString &text)
{
    QVector<float> vector(kEmbeddingDimensions, 0.0f);
    QStringList tokens = TextWords::words(text);
    // Single characters are mostly OCR noise (stray glyphs, bullets).
    tokens.removeIf([](const QString &w) { return w.size() < 2; });
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        addFeature(vector, tokens[i], 1.0f);
        // Pairs carry word order ("new york" vs "york new") but are rarer and
        // noisier than single words, so they count for less.
        if (i + 1 < tokens.size())
            addFeature(vector, tokens[i] + QLatin1Char(' ') + tokens[i + 1], 0.5f);
    }
    double norm = 0;
    for (const float v : vector)
        norm += double(v) * v;
    if (norm > 0) {
        const float scale = float(1.0 / std::sqrt(norm));
        for (float &v : vector)
            v *= scale;
    }
    return vector;
}

float cosineSimilarity(const QVector<float> &a, const QVector<float> &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 0.0f;
    double dot = 0, na = 0, nb = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    if (na <= 0 || nb <= 0)
        return 0.0f;
    return float(dot / (std::sqrt(na) * std::sqrt(nb)));
}

QByteArray embeddingToBlob(const QVector<float> &vector)
{
    QByteArray blob(vector.size() * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < vector.size(); ++i) {
        quint32 bits;
        std::memcpy(&bits, &vector[i], 4);
        qToLittleEndian(bits, blob.data() + i * 4);
    }
    return blob;
}

QVector<float> embeddingFromBlob(const QByteArray &blob)
{
    if (blob.size() % 4 != 0)
        return {};
    QVector<float> vector(blob.size() / 4);
    for (qsizetype i = 0; i < vector.size(); ++i) {
        const quint32 bits = qFromLittleEndian<quint32>(blob.constData() + i * 4);
        std::memcpy(&vector[i], &bits, 4);
    }
    return vector;
}

QVector<float> embedVisit(const QString &title, const QString &url)
{
    return embedText(title + QLatin1Char(' ') + url);
}
