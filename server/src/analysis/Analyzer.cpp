/*
 * Turns uploaded image bytes into an ImageAnalysis. analyze() checks the format and the header's
 * dimensions before decoding anything, then converts to grey, prepares the page and runs OCR. It
 * drops weak or symbol-only lines and maps their boxes back to the screenshot's own pixels. The
 * kept lines then feed the summary, title, topic, URL, application-name and embedding extractors.
 * The constructor resolves the tessdata directory once and silences Leptonica's messages for the
 * whole process.
 */
#include "analysis/Analyzer.h"

#include "analysis/AppNameInference.h"
#include "analysis/Embedding.h"
#include "analysis/OcrEngine.h"
#include "analysis/PagePreparation.h"
#include "analysis/PixPointer.h"
#include "analysis/SummaryExtractor.h"
#include "analysis/TopicExtractor.h"
#include "analysis/UrlExtractor.h"

#include <QLoggingCategory>

#include <cmath>
#include <mutex>

namespace {

Q_LOGGING_CATEGORY(lcAnalysis, "halvest.analysis", QtInfoMsg)

// Lines below this confidence are mostly shapes read as letters.
constexpr float kMinLineConfidence = 30.0f;

// True as soon as one letter or digit appears, so an empty string or a line of only punctuation
// and box glyphs is false.
bool hasWordCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            return true;
    }
    return false;
}

// Grey is all the OCR needs and a quarter of the memory of RGBA. Transparent
// areas (window shadows) are laid on white first so they do not turn black.
PixPointer toGrey(Pix *decoded)
{
    PixPointer opaque;
    Pix *source = decoded;
    // Only 32-bit pixels with four samples carry alpha; every other image goes straight to the
    // grey conversion.
    if (pixGetDepth(decoded) == 32 && pixGetSpp(decoded) == 4) {
        // If blending fails, source stays the original picture and conversion still goes ahead.
        opaque.reset(pixAlphaBlendUniform(decoded, 0xffffff00));
        if (opaque)
            source = opaque.get();
    }
    // A null result here is reported by the caller as notAnImage.
    return PixPointer(pixConvertTo8(source, 0));
}

// Boxes found on the prepared page, in the screenshot's own pixels.
QRect unscaled(const QRect &box, double scale)
{
    // A page read at its own size needs no rounding, so its boxes pass through unchanged.
    if (scale == 1.0)
        return box;
    // Edges are inclusive, so right+1 is the exclusive edge: at scale 2.0, left 10 and right 29
    // become left 5 and right lround(30/2)-1 = 14, keeping a width of 20 → 10.
    return QRect(
        QPoint(int(std::lround(box.left() / scale)), int(std::lround(box.top() / scale))),
        QPoint(int(std::lround((box.right() + 1) / scale)) - 1, int(std::lround((box.bottom() + 1) / scale)) - 1));
}

} // namespace

Analyzer::Analyzer(QString tessdataDir, QString languages)
    : m_tessdataDir(OcrEngine::resolveTessdataDir(tessdataDir))
    , m_languages(std::move(languages))
{
    // Leptonica reports every undecodable upload on stderr; the caller
    // already answers those with an error of its own.
    static std::once_flag quiet;
    // call_once keeps concurrently constructed Analyzers from racing on this process-wide setting.
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

std::optional<ImageAnalysis> Analyzer::analyze(const QByteArray &imageBytes, AnalysisFailure *failure,
                                               const WordCorpus *corpus) const
{
    // Records the reason only when the caller passed a pointer, and always yields an empty result.
    const auto fail = [failure](AnalysisFailure why) -> std::optional<ImageAnalysis> {
        if (failure)
            *failure = why;
        return std::nullopt;
    };
    // Buffers under 8 bytes are refused before findFileFormatBuffer inspects their leading bytes.
    if (imageBytes.size() < 8)
        return fail(AnalysisFailure::notAnImage);
    const auto *data = reinterpret_cast<const l_uint8 *>(imageBytes.constData());
    const size_t size = size_t(imageBytes.size());

    l_int32 format = IFF_UNKNOWN;
    // Any other format Leptonica recognises is refused as well.
    if (findFileFormatBuffer(data, &format) != 0
        || (format != IFF_PNG && format != IFF_JFIF_JPEG && format != IFF_WEBP))
        return fail(AnalysisFailure::notAnImage);

    l_int32 width = 0, height = 0, bps = 0, spp = 0, colormapped = 0, headerFormat = 0;
    // The header gives the dimensions without decoding pixels, so the size limit is enforced
    // before any large allocation.
    if (pixReadHeaderMem(data, size, &headerFormat, &width, &height, &bps, &spp, &colormapped) != 0 || width <= 0
        || height <= 0)
        return fail(AnalysisFailure::notAnImage);
    // Multiplying in 64 bits avoids int overflow: 50000 × 50000 = 2.5e9 is out of int range but
    // correctly exceeds 100,000,000; exactly 100,000,000 pixels is still accepted.
    if (qint64(width) * height > kMaxPixels)
        return fail(AnalysisFailure::tooLarge);

    PixPointer decoded(pixReadMem(data, size));
    if (!decoded)
        return fail(AnalysisFailure::notAnImage);
    PixPointer grey = toGrey(decoded.get());
    if (!grey)
        return fail(AnalysisFailure::notAnImage);
    // Each buffer is freed as soon as the next stage's result exists, lowering peak memory; grey
    // follows once the page is prepared.
    decoded.reset();
    const auto page = PagePreparation::prepare(grey.get());
    if (!page)
        return fail(AnalysisFailure::notAnImage);
    grey.reset();
    qCDebug(lcAnalysis) << "letters" << page->glyphHeight << "px high, read at scale" << page->scale << "and"
                        << page->dpi << "dpi" << (page->invertedRegions ? "with dark regions turned" : "");

    const auto recognised = OcrEngine::recognize(page->image.get(), m_tessdataDir, m_languages, page->dpi);
    if (!recognised) {
        qCWarning(lcAnalysis) << "OCR engine could not start with" << m_languages << "data from" << m_tessdataDir;
        return fail(AnalysisFailure::ocrUnavailable);
    }

    QVector<OcrLine> lines;
    QStringList texts;
    // Taken by value so rescaling the box does not alter the engine's results.
    for (OcrLine line : *recognised) {
        // A line at confidence 29.9, or one with no letter or digit, is dropped from every output
        // below.
        if (line.confidence < kMinLineConfidence || !hasWordCharacter(line.text))
            continue;
        line.box = unscaled(line.box, page->scale);
        // Example: at scale 2.0 a 40-pixel letter height becomes 20, matching the original image
        // that the app-name band test measures against.
        line.letterHeight /= page->scale;
        lines.append(line);
        texts.append(line.text);
    }

    ImageAnalysis analysis;
    // The original dimensions from the header, not the prepared page's.
    analysis.width = width;
    analysis.height = height;
    // Only kept lines are joined, so URLs and the embedding see the filtered text.
    analysis.ocrText = texts.join(QLatin1Char('\n'));
    analysis.summary = SummaryExtractor::extract(lines);
    // A title bar names the page as its author did; the heading is the
    // next best thing.
    analysis.title = AppNameInference::windowTitle(lines, height).value_or(SummaryExtractor::heading(lines));
    analysis.topics = TopicExtractor::extract(lines, corpus, m_languages);
    analysis.urls = UrlExtractor::extract(analysis.ocrText);
    analysis.appName = AppNameInference::infer(lines, height);
    analysis.embedding = embedText(analysis.ocrText);
    return analysis;
}
