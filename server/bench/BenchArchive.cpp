#include "BenchArchive.h"

#include "analysis/Embedding.h"
#include "core/common/IsoDate.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace {

QDateTime benchStart()
{
    return QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace

BenchArchive::BenchArchive()
{
    const char *const syllables[] = {"ka", "lo", "mi",  "ren", "tor", "vel", "sa",  "qui", "dan", "pe",
                                     "ro", "zu", "fen", "gal", "hi",  "jo",  "nor", "bex", "ci",  "tam"};
    m_words = QStringList{QStringLiteral("kubernetes"), QStringLiteral("release"), QStringLiteral("budget"),
                          QStringLiteral("recipe"),     QStringLiteral("weather"), QStringLiteral("invoice"),
                          QStringLiteral("zeppelin"),   QStringLiteral("garden"),  QStringLiteral("compiler")};
    for (const char *a : syllables)
        for (const char *b : syllables)
            for (const char *c : {"", "n", "s", "ra"})
                m_words.append(QLatin1String(a) + QLatin1String(b) + QLatin1String(c));
}

QString BenchArchive::sentence(QRandomGenerator &random, int count) const
{
    QStringList out;
    for (int i = 0; i < count; ++i) {
        // Squaring a uniform draw skews towards the front of the list.
        const double u = random.generateDouble();
        out.append(m_words[qsizetype(u * u * double(m_words.size()))]);
    }
    return out.join(u' ');
}

VisitRecord BenchArchive::visit(int i, QRandomGenerator &random) const
{
    VisitRecord v;
    v.browser = i % 3 == 0 ? QStringLiteral("chrome") : QStringLiteral("firefox");
    v.profileDir = i % 3 == 0 ? QStringLiteral("Default") : QStringLiteral("abcd.default-release");
    v.url = QStringLiteral("https://site%1.example/%2/%3").arg(i % 700).arg(m_words[i % m_words.size()]).arg(i);
    v.title = sentence(random, 4 + int(random.bounded(6)));
    v.visitCount = 1 + int(random.bounded(20));
    v.lastVisitAt = IsoDate::formatMilliseconds(benchStart().addSecs(qint64(i) * 60));
    return v;
}

ScreenshotRecord BenchArchive::screenshot(int i, QRandomGenerator &random) const
{
    ScreenshotRecord record;
    record.sha256
        = QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
    record.mimeType = QStringLiteral("image/png");
    record.byteSize = 400000;
    record.width = 2880;
    record.height = 1800;
    record.sourceDevice = QStringLiteral("bench-laptop");
    record.takenAt = IsoDate::formatWholeSeconds(benchStart().addSecs(qint64(i) * 600));
    record.ocrText = sentence(random, 150);
    record.summary = record.ocrText.left(200);
    record.topics = record.ocrText.split(u' ').mid(0, 6);
    record.embedding = embedText(record.ocrText);
    return record;
}

