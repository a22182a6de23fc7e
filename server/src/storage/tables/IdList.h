#pragma once

#include <QByteArray>
#include <QList>

// Ids written into a statement, so that deleting many takes few round trips
// to a database server. They are numbers the archive gave, never text.
namespace IdList {

inline constexpr qsizetype kPerStatement = 500;

inline QByteArray slice(const QList<qint64> &ids, qsizetype from)
{
    QByteArray list;
    const qsizetype end = std::min(ids.size(), from + kPerStatement);
    for (qsizetype i = from; i < end; ++i) {
        if (i > from)
            list += ',';
        list += QByteArray::number(ids[i]);
    }
    return list;
}

} // namespace IdList
