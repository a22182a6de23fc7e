/*
 * Draws synthetic screenshots with QPainter for analysis tests and turns them into encoded image
 * bytes. Three renderers each build an RGB32 image: plain lines of text, a page with a dark left
 * sidebar beside a content column, and a desktop-like layout with a title bar, file list, three
 * word-wrapped text columns and a status bar. encode then writes any of these images as PNG, JPEG
 * or WebP, with WebP going through a PNG round trip into Leptonica.
 */
#include "test_analysis_images.h"

#include <QBuffer>
#include <QFont>
#include <QPainter>

#include <leptonica/allheaders.h>

namespace TestImages {
namespace {

QByteArray encodeWithQt(const QImage &image, const char *format)
{
    // The buffer writes straight into bytes, so the returned array holds the whole encoded file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Default compression for PNG (a quality number would mean "compress
    // less"); a typical photo-grade quality for JPEG.
    image.save(&buffer, format, qstrcmp(format, "JPEG") == 0 ? 92 : -1);
    return bytes;
}

// Decodes a PNG copy into a Leptonica Pix and re-encodes it as lossy WebP (last argument 0) at
// quality 90; if either step fails the result is an empty array, and both buffers are released
// either way.
QByteArray encodeWebP(const QImage &image)
{
    const QByteArray png = encodeWithQt(image, "PNG");
    Pix *pix = pixReadMem(reinterpret_cast<const l_uint8 *>(png.constData()), size_t(png.size()));
    l_uint8 *out = nullptr;
    size_t outSize = 0;
    // ok is false when pixReadMem returns null, so pixWriteMemWebP is never handed a null Pix.
    const bool ok = pix && pixWriteMemWebP(&out, &outSize, pix, 90, 0) == 0;
    pixDestroy(&pix);
    QByteArray bytes = ok ? QByteArray(reinterpret_cast<const char *>(out), qsizetype(outSize)) : QByteArray();
    lept_free(out);
    return bytes;
}

QFont font(int pixelSize, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

const char *const kParagraphs[] = {
    "Release planning for the archive service covers storage migrations, search ranking and the dashboard.",
    "Screenshots are stored once per content hash so repeated uploads cost nothing beyond the request.",
    "History batches arrive in groups of two hundred visits and are merged per device, browser and profile.",
    "The memory map projects every embedding onto a plane so related notes and pages sit close together.",
    "Operators can revoke a desktop sign-in from the dashboard; the app then asks its owner to sign in again.",
    "Backups rotate nightly and a restore drill runs every quarter against a copy of the production archive.",
};

} // namespace

QImage renderLines(const QStringList &lines, QSize size, int pixelSize, bool darkTheme)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(darkTheme ? QColor(30, 32, 36) : QColor(Qt::white));
    QPainter painter(&image);
    painter.setFont(font(pixelSize));
    painter.setPen(darkTheme ? QColor(225, 225, 220) : QColor(20, 20, 30));
    // Baselines start at 50 and step a fixed 70 px whatever pixelSize is, e.g. five lines sit at
    // 50, 120, 190, 260 and 330; lines past the bottom are clipped.
    int y = 50;
    for (const QString &line : lines) {
        painter.drawText(40, y, line);
        y += 70;
    }
    return image;
}

QImage renderSidebarPage(const QStringList &sidebar, const QStringList &content, QSize size, int pixelSize,
                         bool darkTheme)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(darkTheme ? QColor(32, 33, 36) : QColor(Qt::white));
    QPainter painter(&image);
    // The sidebar takes a quarter of the width, e.g. 400 px on a 1600-wide image, and is dark in
    // both themes, which is why its text is always near-white.
    const int sidebarWidth = size.width() / 4;
    painter.fillRect(0, 0, sidebarWidth, size.height(), darkTheme ? QColor(22, 22, 24) : QColor(28, 28, 30));
    painter.setFont(font(pixelSize));
    // Line i sits at baseline lineHeight*(i+1); with pixelSize 20 that is 40, 80, 120, and content
    // text starts 40 px right of the sidebar.
    const int lineHeight = pixelSize * 2;
    painter.setPen(QColor(236, 236, 236));
    for (int i = 0; i < sidebar.size(); ++i)
        painter.drawText(pixelSize, lineHeight * (i + 1), sidebar[i]);
    painter.setPen(darkTheme ? QColor(220, 220, 215) : QColor(30, 30, 34));
    for (int i = 0; i < content.size(); ++i)
        painter.drawText(sidebarWidth + pixelSize * 2, lineHeight * (i + 1), content[i]);
    return image;
}

QImage renderDesktop(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 248));
    QPainter painter(&image);
    // Every size below scales from unit: at 2880 wide the title bar is 64 px tall and its font 24
    // px.
    const int unit = size.width() / 90; // 32 px on a 2880-wide screen

    painter.fillRect(0, 0, size.width(), unit * 2, QColor(235, 235, 232));
    painter.setPen(QColor(40, 40, 40));
    painter.setFont(font(unit * 3 / 4, true));
    painter.drawText(unit, unit * 3 / 2, QStringLiteral("release-plan.md - Visual Studio Code"));

    const int sidebar = size.width() / 6;
    painter.fillRect(0, unit * 2, sidebar, size.height(), QColor(240, 240, 236));
    painter.setFont(font(unit * 2 / 3));
    const QStringList files
        = {QStringLiteral("README.md"),  QStringLiteral("release-plan.md"), QStringLiteral("storage.cpp"),
           QStringLiteral("search.cpp"), QStringLiteral("dashboard.js"),    QStringLiteral("bench.cpp")};
    for (int i = 0; i < files.size(); ++i)
        painter.drawText(unit, unit * (4 + 2 * i), files[i]);

    painter.setFont(font(unit * 3 / 4));
    const int columns = 3;
    // At 2880 wide: sidebar 480, columnWidth (2880-480-64)/3 = 778, lineHeight 38.
    const int columnWidth = (size.width() - sidebar - unit * 2) / columns;
    const int lineHeight = unit * 6 / 5;
    for (int c = 0; c < columns; ++c) {
        const QRect column(sidebar + unit + c * columnWidth, unit * 3, columnWidth - unit, size.height() - unit * 6);
        int y = column.top() + lineHeight;
        // Each column starts on a different paragraph and cycles through kParagraphs modulo its
        // size, so neighbouring columns begin with different text.
        int paragraph = c;
        while (y < column.bottom()) {
            QStringList words = QString::fromLatin1(kParagraphs[paragraph % std::size(kParagraphs)]).split(u' ');
            QString line;
            while (!words.isEmpty() && y < column.bottom()) {
                const QString candidate = line.isEmpty() ? words.first() : line + u' ' + words.first();
                // Greedy wrap: when the next word would overflow, the current line is drawn and
                // the same word is retried on a fresh line.
                if (painter.fontMetrics().horizontalAdvance(candidate) > column.width()) {
                    painter.drawText(column.left(), y, line);
                    y += lineHeight;
                    line.clear();
                    continue;
                }
                line = candidate;
                words.removeFirst();
            }
            if (!line.isEmpty() && y < column.bottom())
                painter.drawText(column.left(), y, line);
            // Advancing two line heights leaves one blank line between paragraphs.
            y += lineHeight * 2;
            ++paragraph;
        }
    }
    // Column text ends three units above the bottom, so this status bar never overlaps it.
    painter.fillRect(0, size.height() - unit * 3 / 2, size.width(), unit * 3 / 2, QColor(47, 111, 98));
    painter.setPen(Qt::white);
    painter.setFont(font(unit / 2));
    painter.drawText(unit, size.height() - unit / 2,
                     QStringLiteral("main  Ln 42, Col 7  UTF-8  https://example.org/halvest/docs"));
    return image;
}

QByteArray encode(const QImage &image, const QString &format)
{
    // Only the exact lowercase names "webp" and "jpeg" are recognised; anything else, including
    // "png" or "JPEG", is written as PNG.
    if (format == QLatin1String("webp"))
        return encodeWebP(image);
    return encodeWithQt(image, format == QLatin1String("jpeg") ? "JPEG" : "PNG");
}

} // namespace TestImages
