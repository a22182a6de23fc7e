#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// An archived item's embedding in this server's space. A stored vector of
// another dimension (a client may send its own) or none at all is recomputed
// from the item's text, so every item compares with every other.
QVector<float> storedEmbedding(const QByteArray &blob, const QString &text);
