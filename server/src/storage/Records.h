#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

// Plain rows as the archive stores them. Dates are ISO 8601 UTC text.

struct ScreenshotRecord
{
    QString sha256;
    QString mimeType;
    qint64 byteSize = 0;
    int width = 0;
    int height = 0;
    QString sourceDevice; // null when the client sent none
    QString takenAt; // null when the client sent none
    QString summary;
    QString title; // the heading the analysis found; empty: none
    QString sourceApp;
    QString ocrText;
    QStringList topics;
    QStringList urls;
    QVector<float> embedding; // empty: none
};

struct VisitRecord
{
    QString browser;
    QString profileDir;
    QString url;
    QString title; // null: the browser has none
    qint64 visitCount = 0;
    QString lastVisitAt;
};

struct VisitUpsertCounts
{
    int inserted = 0;
    int updated = 0;
    int skipped = 0;
};

struct BrowserProfileRecord
{
    QString deviceId;
    QString browser;
    QString profileDir;
    QString displayName;
    bool enabled = false;
};

struct ScreenshotInsert
{
    qint64 id = 0;
    bool inserted = false; // false: the same image was already stored
};

struct StoredImage
{
    QString path;
    QString mimeType;
    QString sha256;
};

// A never-keep rule of an account: kind "site" (a host and its subdomains)
// or "word" (matched in read text, titles and addresses, case ignored).
struct NeverKeepRule
{
    QString kind;
    QString value;
    QString createdAt;
};

// How long an account keeps each kind; none: forever.
struct RetentionSetting
{
    std::optional<int> screenshotDays;
    std::optional<int> visitDays;
};
