// What the service's decoders really hold, per pixel, for each kind of image:
// the header check of an upload, the analysis (decode, grey copy, prepared
// page and OCR) and the dashboard's thumbnail. The decode budget's figures
// come from here.
//
// Each measurement runs in a process of its own: the image is made, the
// process's peak resident memory is reset (/proc/self/clear_refs), the step
// runs, and the peak above the memory before it is divided by the pixels.
//
//   decode_memory_bench [side [kind]]   (default 4000: a 16-megapixel picture;
//                                        kind: only the images whose name has it)
#include "BlankPictures.h"
#include "BlankPng.h"
#include "analysis/Analyzer.h"
#include "analysis/ImageCheck.h"
#include "routes/DecodeBudget.h"
#include "storage/Thumbnails.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

struct Case
{
    const char *name;
    std::function<QByteArray(int side)> make;
};

const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        {"PNG grey 8-bit", [](int side) { return blankPng(side, side, 8, 1); }},
        {"PNG grey 16-bit", [](int side) { return blankPng(side, side, 16, 1); }},
        {"PNG grey+alpha 8-bit", [](int side) { return blankPng(side, side, 8, 2); }},
        {"PNG RGB 8-bit", [](int side) { return blankPng(side, side, 8, 3); }},
        {"PNG RGB 16-bit", [](int side) { return blankPng(side, side, 16, 3); }},
        {"PNG RGBA 8-bit", [](int side) { return blankPng(side, side, 8, 4); }},
        {"PNG RGBA 16-bit", [](int side) { return blankPng(side, side, 16, 4); }},
        {"PNG RGBA 8-bit interlaced", [](int side) { return blankPng(side, side, 8, 4, true); }},
        {"JPEG colour baseline", [](int side) { return blankJpeg(side, side, 3, false); }},
        {"JPEG colour progressive 4:4:4", [](int side) { return blankJpeg(side, side, 3, true); }},
        {"JPEG grey baseline", [](int side) { return blankJpeg(side, side, 1, false); }},
        {"JPEG grey progressive", [](int side) { return blankJpeg(side, side, 1, true); }},
        {"WebP lossy", [](int side) { return blankWebp(side, side, false); }},
        {"WebP lossless", [](int side) { return blankWebp(side, side, true); }},
    };
    return all;
}

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// One step on one image in this process: prints the peak bytes per pixel.
int measure(int caseIndex, const QString &step, int side)
{
    const QByteArray bytes = cases().at(size_t(caseIndex)).make(side);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 2;
    file.close();
    const Analyzer analyzer;
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return 2;
    clear.close();
    const qint64 before = statusKiB("VmRSS:");
    QString error;
    bool ok = false;
    if (step == QLatin1String("check")) {
        ok = ImageCheck::check(bytes, &error).has_value();
    } else if (step == QLatin1String("analysis")) {
        AnalysisFailure failure = AnalysisFailure::notAnImage;
        ok = analyzer.analyze(bytes, &failure).has_value() || failure == AnalysisFailure::ocrUnavailable;
    } else {
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        ok = Thumbnails::ensure(dir.filePath(QStringLiteral("thumbs")), sha, path, &error).has_value();
    }
    const qint64 peak = statusKiB("VmHWM:");
    std::printf("%.2f%s", double(peak - before) * 1024.0 / (double(side) * side), ok ? "" : "!");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("--measure"))
        return measure(args.at(2).toInt(), args.at(3), args.at(4).toInt());
    const int side = args.size() > 1 ? args.at(1).toInt() : 4000;
    std::printf("bytes per pixel at the peak, %dx%d pictures (! = the step failed)\n", side, side);
    std::printf("%-32s %8s %8s %8s %8s\n", "image", "check", "analysis", "thumb", "budget");
    const QString only = args.value(2);
    for (size_t i = 0; i < cases().size(); ++i) {
        if (!QString::fromLatin1(cases()[i].name).contains(only, Qt::CaseInsensitive))
            continue;
        std::printf("%-32s", cases()[i].name);
        for (const char *step : {"check", "analysis", "thumbnail"}) {
            QProcess child;
            child.start(
                app.applicationFilePath(),
                {QStringLiteral("--measure"), QString::number(i), QString::fromLatin1(step), QString::number(side)});
            child.waitForFinished(-1);
            std::printf(" %8s", child.readAllStandardOutput().constData());
        }
        // What the budget counts for the analysis of the same image.
        QString error;
        const auto header = ImageCheck::check(cases()[i].make(side), &error);
        std::printf(" %8.2f\n", header ? double(DecodeBudget::bytesFor(*header)) / (double(side) * side) : -1.0);
        std::fflush(stdout);
    }
    return 0;
}
