#include "routes/ScreenshotRoutes.h"

#include "analysis/Analyzer.h"
#include "analysis/Embedding.h"
#include "analysis/ImageCheck.h"
#include "core/common/IsoDate.h"
#include "http/ImageSniffer.h"
#include "http/MultipartParser.h"
#include "routes/DecodeBudget.h"
#include "storage/ArchiveWordCorpus.h"
#include "storage/Forgetting.h"
#include "storage/ImageFiles.h"
#include "storage/NeverKeepMatcher.h"
#include "storage/Storage.h"
#include "storage/tables/NeverKeepRules.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent>
#include <cmath>
#include <malloc.h>

namespace {

constexpr qsizetype kMaxFieldBytes = 1024 * 1024;

struct ImageUpload
{
    QByteArray bytes;
    ImageType type;
    QString sha256;
    ImageHeader header;
    QList<MultipartParser::Part> parts;
};

// The form's "file" part as a real image, or the refusal to send. Runs on a
// worker: checking decodes rows (and for a JPEG in several scans all its
// coefficients), which is counted in the decode budget like an analysis.
std::optional<ImageUpload> readImage(const HttpRequest &request, DecodeBudget &budget, HttpReply *refusal)
{
    QString error;
    auto parts = MultipartParser::parse(request.header("content-type"), request.body, &error);
    if (!parts) {
        *refusal = HttpReply::error(400, error);
        return std::nullopt;
    }
    const MultipartParser::Part *file = MultipartParser::find(*parts, QStringLiteral("file"));
    if (!file || !file->filename) {
        *refusal = HttpReply::error(400, QStringLiteral("the form has no \"file\" part"));
        return std::nullopt;
    }
    const auto type = sniffImageType(file->data);
    if (!type) {
        *refusal = HttpReply::error(400, QStringLiteral("the file is not a PNG, JPEG or WebP image"));
        return std::nullopt;
    }
    // Only a picture is kept and served back, never a file that merely
    // starts like one.
    std::optional<DecodeBudget::Lease> lease;
    bool tooLarge = false;
    const auto header
        = ImageCheck::check(file->data, &error, budget.admission(&lease, &DecodeBudget::checkBytesFor), &tooLarge);
    lease.reset();
    if (!header) {
        *refusal = HttpReply::error(tooLarge ? 413 : 400, error);
        return std::nullopt;
    }
    const QByteArray bytes = file->data;
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return ImageUpload{bytes, *type, sha, *header, std::move(*parts)};
}

// The stored analysis of these bytes, or a fresh one (then stored). Runs on a worker.
std::optional<ImageAnalysis> analysisOf(Storage &storage, Analyzer &analyzer, DecodeBudget &budget,
                                        const ImageUpload &image, qint64 account, AnalysisFailure *failure)
{
    if (auto cached = storage.analysis(image.sha256))
        return cached;
    // The share is counted from the header's size, depth and channels; an
    // image that would need more than the whole budget is not decoded.
    const auto lease = budget.take(DecodeBudget::bytesFor(image.header));
    if (!lease) {
        *failure = AnalysisFailure::tooLarge;
        return std::nullopt;
    }
    // Topic weights come from the uploader's own archive only.
    const ArchiveWordCorpus corpus(storage, account);
    const auto analysis = analyzer.analyze(image.bytes, failure, &corpus);
    // The OCR engine frees its many small blocks into this thread's heap,
    // where they would stay resident (200 MiB after a few large images)
    // beside what the budget hands out next: give them back.
    malloc_trim(0);
    if (!analysis)
        return std::nullopt;
    storage.saveAnalysis(image.sha256, *analysis);
    return analysis;
}

HttpReply analysisRefusal(AnalysisFailure failure)
{
    switch (failure) {
    case AnalysisFailure::tooLarge:
        return HttpReply::error(413, QStringLiteral("the image is too large to analyse"));
    case AnalysisFailure::ocrUnavailable:
        return HttpReply::error(503, QStringLiteral("text recognition is not available on this service"))
            .withCause(QStringLiteral("Tesseract could not be started (is its English data installed?)"));
    case AnalysisFailure::notAnImage:
        break;
    }
    return HttpReply::error(400, QStringLiteral("the image could not be decoded"));
}

QJsonObject analysisJson(const ImageAnalysis &record)
{
    QJsonArray embedding;
    for (float value : record.embedding)
        embedding.append(double(value));
    QJsonObject object{
        {QStringLiteral("summary"), record.summary},
        {QStringLiteral("topics"), QJsonArray::fromStringList(record.topics)},
        {QStringLiteral("urls"), QJsonArray::fromStringList(record.urls)},
        {QStringLiteral("embedding"), embedding},
    };
    if (record.appName)
        object.insert(QStringLiteral("app_name"), *record.appName);
    return object;
}

std::optional<QString> textField(const QList<MultipartParser::Part> &parts, const QString &name, HttpReply *refusal)
{
    const MultipartParser::Part *part = MultipartParser::find(parts, name);
    if (!part)
        return QString();
    if (part->filename || part->data.size() > kMaxFieldBytes) {
        *refusal = HttpReply::error(400, QStringLiteral("\"%1\" must be a text field of at most 1 MiB").arg(name));
        return std::nullopt;
    }
    // Present but empty is kept apart from absent.
    const QString value = QString::fromUtf8(part->data);
    return value.isNull() ? QStringLiteral("") : value;
}

// The client's embedding: a JSON array of finite numbers. Empty when absent.
std::optional<QVector<float>> embeddingField(const QString &text, HttpReply *refusal)
{
    QVector<float> vector;
    if (text.isNull())
        return vector;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isArray()) {
        *refusal = HttpReply::error(400, QStringLiteral("\"embedding\" must be a JSON array of numbers"));
        return std::nullopt;
    }
    for (const QJsonValue &value : document.array()) {
        if (!value.isDouble() || !std::isfinite(float(value.toDouble()))) {
            *refusal = HttpReply::error(400, QStringLiteral("\"embedding\" must be a JSON array of numbers"));
            return std::nullopt;
        }
        vector.append(float(value.toDouble()));
    }
    return vector;
}

HttpReply uploadAnswer(qint64 id, const char *status)
{
    return HttpReply::json(
        {{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("status"), QLatin1String(status)}});
}

} // namespace

ScreenshotRoutes::ScreenshotRoutes(Storage &storage, Analyzer &analyzer, DecodeBudget &decodeBudget,
                                   QThreadPool &workers)
    : m_storage(storage)
    , m_analyzer(analyzer)
    , m_decodeBudget(decodeBudget)
    , m_workers(workers)
{ }

QFuture<HttpReply> ScreenshotRoutes::analyze(const HttpRequest &request, qint64 account)
{
    // Even the form is read on a worker: parsing, hashing and checking an
    // upload of many megabytes would hold every other client.
    Storage &storage = m_storage;
    Analyzer &analyzer = m_analyzer;
    DecodeBudget &budget = m_decodeBudget;
    return QtConcurrent::run(&m_workers, [&storage, &analyzer, &budget, request, account]() {
        HttpReply refusal;
        const auto image = readImage(request, budget, &refusal);
        if (!image)
            return refusal;
        AnalysisFailure failure = AnalysisFailure::notAnImage;
        const auto record = analysisOf(storage, analyzer, budget, *image, account, &failure);
        if (!record)
            return analysisRefusal(failure);
        return HttpReply::json(analysisJson(*record));
    });
}

QFuture<HttpReply> ScreenshotRoutes::upload(const HttpRequest &request, qint64 account)
{
    Storage &storage = m_storage;
    Analyzer &analyzer = m_analyzer;
    DecodeBudget &budget = m_decodeBudget;
    return QtConcurrent::run(
        &m_workers,
        [&storage, &analyzer, &budget, request, account]() { return store(storage, analyzer, budget, request, account); });
}

HttpReply ScreenshotRoutes::store(Storage &storage, Analyzer &analyzer, DecodeBudget &budget,
                                  const HttpRequest &request, qint64 account)
{
    HttpReply refusal;
    auto image = readImage(request, budget, &refusal);
    if (!image)
        return refusal;

    ScreenshotRecord record;
    record.sha256 = image->sha256;
    record.mimeType = image->type.mimeType;
    record.byteSize = image->bytes.size();
    const auto device = textField(image->parts, QStringLiteral("source_device"), &refusal);
    const auto takenAt = device ? textField(image->parts, QStringLiteral("taken_at"), &refusal) : std::nullopt;
    const auto summary = takenAt ? textField(image->parts, QStringLiteral("summary"), &refusal) : std::nullopt;
    const auto app = summary ? textField(image->parts, QStringLiteral("source_app"), &refusal) : std::nullopt;
    const auto embeddingText = app ? textField(image->parts, QStringLiteral("embedding"), &refusal) : std::nullopt;
    const auto embedding = embeddingText ? embeddingField(*embeddingText, &refusal) : std::nullopt;
    if (!embedding)
        return refusal;
    if (!takenAt->isNull()) {
        const auto date = IsoDate::parseInternet(*takenAt);
        if (!date)
            return HttpReply::error(400, QStringLiteral("\"taken_at\" must be an ISO 8601 UTC date-time"));
        record.takenAt = IsoDate::formatWholeSeconds(*date);
    }
    record.sourceDevice = *device;
    record.summary = *summary;
    record.sourceApp = app->isEmpty() ? QString() : *app;
    // Only vectors of this server's own size can be ranked against each other.
    if (embedding->size() == kEmbeddingDimensions)
        record.embedding = *embedding;

    if (const auto existing = storage.screenshotIdForHash(account, record.sha256))
        return uploadAnswer(*existing, "duplicate");

    AnalysisFailure failure = AnalysisFailure::notAnImage;
    const auto analysis = analysisOf(storage, analyzer, budget, *image, account, &failure);
    // What the analysis route refuses is refused here too: a file that does
    // not decode whole, or one too large to decode within the budget (its
    // first rows prove nothing about the rest). A real image whose text
    // cannot be read only because OCR is not installed is still the user's
    // screenshot: it is kept, without the words, rather than refused on
    // every sync.
    if (!analysis && failure != AnalysisFailure::ocrUnavailable)
        return analysisRefusal(failure);
    if (analysis) {
        record.width = analysis->width;
        record.height = analysis->height;
        record.ocrText = analysis->ocrText;
        record.title = analysis->title;
        record.topics = analysis->topics;
        record.urls = analysis->urls;
        if (record.summary.isNull())
            record.summary = analysis->summary;
        if (record.sourceApp.isNull() && analysis->appName)
            record.sourceApp = *analysis->appName;
        if (record.embedding.isEmpty())
            record.embedding = analysis->embedding;
    }

    // What the account's rules refuse is answered as stored, so Halvest
    // does not send it again, and nothing of it is kept: its analysis,
    // made only now that its text is known, goes too unless another
    // account holds the same image.
    bool rulesRead = false;
    const NeverKeepMatcher rules(
        storage.withAccount(account, [&](Database &db) { return NeverKeepRules::list(db, account, &rulesRead); }));
    if (!rulesRead)
        return HttpReply::error(500, QStringLiteral("the screenshot could not be recorded"))
            .withCause(QStringLiteral("reading the never-keep rules: ") + storage.lastError());
    if (!rules.isEmpty() && rules.refusesScreenshot(record.title, record.summary, record.ocrText, record.urls)) {
        Forgetting(storage).forgetUnkeptImage(record.sha256, record.mimeType);
        return HttpReply::json({{QStringLiteral("status"), QStringLiteral("stored")}});
    }

    // The file first, complete, then the row: a row never points at a
    // missing or partial file, and a crash in between only leaves a file
    // the next upload of the same image reuses.
    bool accountGone = false;
    std::optional<ScreenshotInsert> inserted;
    {
        // Until the row holds the file, the upload does: another account's
        // removal meanwhile must not take away a file it shared.
        const ImageHolds::Hold hold = storage.holdImage(record.sha256);
        QString error;
        if (!ImageFiles::write(storage.imagePath(image->sha256, image->type.extension), image->bytes, &error,
                               storage.imageAccess()))
            return HttpReply::error(500, QStringLiteral("the image could not be stored"))
                .withCause(QStringLiteral("writing the image file: ") + error);
        inserted = storage.insertScreenshot(account, record, &accountGone);
    }
    if (!inserted) {
        // The file may be this upload's alone (its account was removed on
        // the way): no file stays that no row holds.
        storage.forgetUnheldImages({{record.sha256, record.mimeType}});
        if (accountGone)
            return HttpReply::error(401, QStringLiteral("unauthorized"));
        return HttpReply::error(500, QStringLiteral("the screenshot could not be recorded"))
            .withCause(QStringLiteral("storing the screenshot: ") + storage.lastError());
    }
    return uploadAnswer(inserted->id, inserted->inserted ? "stored" : "duplicate");
}
