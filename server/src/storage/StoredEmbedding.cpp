/*
 * Decodes the stored vector, and embeds the text instead when its length differs from
 * kEmbeddingDimensions.
 */
#include "storage/StoredEmbedding.h"

#include "analysis/Embedding.h"

QVector<float> storedEmbedding(const QByteArray &blob, const QString &text)
{
    QVector<float> vector = embeddingFromBlob(blob);
    if (vector.size() != kEmbeddingDimensions)
        vector = embedText(text);
    return vector;
}
