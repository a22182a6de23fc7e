/*
 * Runs Tesseract on a prepared Leptonica image and returns the recognised text line by line, each
 * line with its words, confidences, box and letter height. engineFor keeps one initialised engine
 * per thread for each data folder and language set, and recognize() reuses it. recognize() walks
 * the result iterator word by word, starting a new OcrLine at each text line's first word. It
 * clears the engine's page results before returning.
 */
#include "analysis/OcrEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QtGlobal>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>

namespace {

// A pathological image (noise, millions of tiny blobs) must not hold a pool
// thread for minutes; what was recognised until then is kept.
constexpr int kRecognitionDeadlineMs = 60'000;

// End() releases the engine's resources before delete; the same deleter serves the unique_ptr
// during set-up and the shared_ptr kept in the cache.
struct ApiDeleter
{
    void operator()(tesseract::TessBaseAPI *api) const
    {
        api->End();
        delete api;
    }
};
using ApiPointer = std::unique_ptr<tesseract::TessBaseAPI, ApiDeleter>;

tesseract::TessBaseAPI *engineFor(const QString &tessdataDir, const QString &languages)
{
    // One cache per thread: an engine is only used by the thread that made it and lives until that
    // thread ends.
    thread_local QHash<QString, std::shared_ptr<tesseract::TessBaseAPI>> engines;
    // The newline keeps the parts apart, so ("a", "bc") and ("ab", "c") give different keys.
    const QString key = tessdataDir + QLatin1Char('\n') + languages;
    if (const auto it = engines.constFind(key); it != engines.constEnd())
        return it->get();
    ApiPointer api(new tesseract::TessBaseAPI);
    // Tesseract's diagnostics ("Estimating resolution", ...) say nothing to
    // the service's operator.
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(QFile::encodeName(tessdataDir).constData(), languages.toUtf8().constData(), tesseract::OEM_LSTM_ONLY)
        != 0)
        return nullptr;
    api->SetPageSegMode(tesseract::PSM_AUTO);
    // Light-on-dark regions are turned dark-on-light before recognition, so
    // reading every doubtful line a second time inverted only costs time.
    api->SetVariable("tessedit_do_invert", "0");
    std::shared_ptr<tesseract::TessBaseAPI> shared(api.release(), ApiDeleter{});
    engines.insert(key, shared);
    return shared.get();
}

OcrLine lineAt(const tesseract::ResultIterator &it)
{
    OcrLine line;
    std::unique_ptr<char[]> text(it.GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (text)
        line.text = QString::fromUtf8(text.get()).trimmed();
    line.confidence = it.Confidence(tesseract::RIL_TEXTLINE);
    int left = 0, top = 0, right = 0, bottom = 0;
    it.BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
    // Tesseract's right and bottom lie one past the line, while QRect's corners lie on it: left 10
    // and right 50 give width 40.
    line.box = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    float rowHeight = 0, descenders = 0, ascenders = 0;
    it.RowAttributes(&rowHeight, &descenders, &ascenders);
    // descenders comes back as a negative offset, so row height 20 and descenders -5 give 15; the
    // max keeps the result from going below 0.
    line.letterHeight = std::max(0.0f, rowHeight + descenders);
    return line;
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

std::optional<QVector<OcrLine>> OcrEngine::recognize(Pix *image, const QString &tessdataDir, const QString &languages,
                                                     int dpi)
{
    tesseract::TessBaseAPI *api = engineFor(tessdataDir, languages);
    if (!api)
        return std::nullopt;

    // The image and dpi are set anew on each call because the cached engine keeps whatever the
    // previous call left.
    api->SetImage(image);
    api->SetVariable("user_defined_dpi", QByteArray::number(dpi).constData());
    api->SetSourceResolution(dpi);

    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(kRecognitionDeadlineMs);
    QVector<OcrLine> lines;
    if (api->Recognize(&monitor) == 0) {
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it) {
            OcrLine line;
            do {
                // continue in a do-while still evaluates the condition, so an empty word is
                // skipped and the iterator still advances.
                if (it->Empty(tesseract::RIL_WORD))
                    continue;
                // A new text line flushes the one being built; a line whose trimmed text is empty
                // is dropped.
                if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                    if (!line.text.isEmpty())
                        lines.append(line);
                    line = lineAt(*it);
                }
                std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
                if (word)
                    line.words.append({QString::fromUtf8(word.get()), it->Confidence(tesseract::RIL_WORD)});
            } while (it->Next(tesseract::RIL_WORD));
            // Flushes the last line. When Recognize fails or gives no iterator, the result is an
            // empty list, not none.
            if (!line.text.isEmpty())
                lines.append(line);
        }
    }
    // Drop the page's results now instead of holding them until the next call.
    api->Clear();
    return lines;
}
