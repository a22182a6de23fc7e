#include "analysis/OcrEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QtGlobal>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <memory>

namespace {

// A pathological image (noise, millions of tiny blobs) must not hold a pool
// thread for minutes; what was recognised until then is kept.
constexpr int kRecognitionDeadlineMs = 60'000;

// Screenshots rarely carry a resolution; without one Tesseract guesses 70 dpi,
// which shrinks its idea of normal text size.
constexpr int kScreenDpi = 96;

struct ApiDeleter
{
    void operator()(tesseract::TessBaseAPI *api) const
    {
        api->End();
        delete api;
    }
};
using ApiPointer = std::unique_ptr<tesseract::TessBaseAPI, ApiDeleter>;

tesseract::TessBaseAPI *engineFor(const QString &tessdataDir)
{
    thread_local QHash<QString, std::shared_ptr<tesseract::TessBaseAPI>> engines;
    if (const auto it = engines.constFind(tessdataDir); it != engines.constEnd())
        return it->get();
    ApiPointer api(new tesseract::TessBaseAPI);
    // Tesseract's diagnostics ("Estimating resolution", ...) say nothing to
    // the service's operator.
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(QFile::encodeName(tessdataDir).constData(), "eng", tesseract::OEM_LSTM_ONLY) != 0)
        return nullptr;
    api->SetPageSegMode(tesseract::PSM_AUTO);
    std::shared_ptr<tesseract::TessBaseAPI> shared(api.release(), ApiDeleter{});
    engines.insert(tessdataDir, shared);
    return shared.get();
}

} // namespace

QString OcrEngine::resolveTessdataDir(const QString &requested)
{
    if (!requested.isEmpty())
        return requested;
    const QString fromEnvironment = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QStringList candidates = {
        QStringLiteral("/usr/share/tesseract-ocr/5/tessdata"),
        QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata"),
        QStringLiteral("/usr/share/tessdata"),
    };
    for (const QString &dir : candidates) {
        if (QFileInfo::exists(QDir(dir).filePath(QStringLiteral("eng.traineddata"))))
            return dir;
    }
    return candidates.first();
}

std::optional<QVector<OcrLine>> OcrEngine::recognize(Pix *image, const QString &tessdataDir)
{
    tesseract::TessBaseAPI *api = engineFor(tessdataDir);
    if (!api)
        return std::nullopt;

    api->SetImage(image);
    const bool hasResolution = pixGetXRes(image) > 0;
    api->SetVariable("user_defined_dpi", hasResolution ? "0" : QByteArray::number(kScreenDpi).constData());
    if (!hasResolution)
        api->SetSourceResolution(kScreenDpi);

    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(kRecognitionDeadlineMs);
    QVector<OcrLine> lines;
    if (api->Recognize(&monitor) == 0) {
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_TEXTLINE))
                    continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!text)
                    continue;
                OcrLine line;
                line.text = QString::fromUtf8(text.get()).trimmed();
                line.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
                int left = 0, top = 0, right = 0, bottom = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                line.box = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
                if (!line.text.isEmpty())
                    lines.append(line);
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
    }
    // Drop the page's results now instead of holding them until the next call.
    api->Clear();
    return lines;
}
