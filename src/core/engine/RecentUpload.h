#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

// One entry of the engine's list of newest uploads. A gadget, so views read
// its fields by name (modelData.width) straight from the engine's list.
struct RecentUpload
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString assetId MEMBER assetId CONSTANT)
    Q_PROPERTY(QDateTime date MEMBER date CONSTANT)
    Q_PROPERTY(qint64 width MEMBER width CONSTANT)
    Q_PROPERTY(qint64 height MEMBER height CONSTANT)

public:
    // The asset id, as assetId.
    QString id;
    QString assetId;
    // The screenshot's creation date.
    QDateTime date;
    qint64 width = 0;
    qint64 height = 0;

    friend bool operator==(const RecentUpload &, const RecentUpload &) = default;
};

Q_DECLARE_METATYPE(RecentUpload)
