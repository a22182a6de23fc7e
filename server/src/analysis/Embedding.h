#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Text embeddings for ranking and the memory map: feature hashing of lower-cased
// words and adjacent word pairs into a fixed number of buckets, L2-normalised.
// Deterministic across runs and machines, so stored vectors stay comparable.
inline constexpr int kEmbeddingDimensions = 256;

// Empty or word-less text gives all zeros.
QVector<float> embedText(const QString &text);

// A visited page's: titles and URLs both carry words a person searches for.
QVector<float> embedVisit(const QString &title, const QString &url);

// 0 when either vector is all zeros or the sizes differ.
float cosineSimilarity(const QVector<float> &a, const QVector<float> &b);

// Little-endian float32, the form stored in the archive's BLOB columns.
QByteArray embeddingToBlob(const QVector<float> &vector);
// A blob whose size is not a multiple of four gives an empty vector.
QVector<float> embeddingFromBlob(const QByteArray &blob);
