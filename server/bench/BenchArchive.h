#pragma once

#include "storage/Records.h"

class Storage;

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

// Made-up archive content for the benchmarks: titles and screen text drawn
// from a vocabulary with a long tail, as in real pages and screens, the same
// for the same seed on every run.
class BenchArchive
{
public:
    BenchArchive();

    const QStringList &words() const { return m_words; }
    // count words; a few words are everywhere, most are rare.
    QString sentence(QRandomGenerator &random, int count) const;

    // The i-th visit of a history of two browsers, a minute apart, over
    // 700 sites.
    VisitRecord visit(int i, QRandomGenerator &random) const;
    // The i-th screenshot of a desktop, ten minutes apart; its hash is i's,
    // so the same i is the same image.
    ScreenshotRecord screenshot(int i, QRandomGenerator &random) const;

    // Stores visits [firstVisit, firstVisit + visitCount) and screenshots
    // [firstShot, firstShot + shotCount) as the account's, straight into the
    // tables in big transactions: an archive of a million rows in minutes,
    // where uploads would take hours. The rows are as uploads store them,
    // search words included.
    bool fill(Storage &storage, qint64 account, int firstVisit, int visitCount, int firstShot, int shotCount,
              QString *error) const;

private:
    QStringList m_words;
};
