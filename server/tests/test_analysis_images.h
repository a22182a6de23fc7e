#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// Screens with known text, drawn with Qt, for the OCR tests, the dashboard's
// browser test and the benchmark.
namespace TestImages {

// Lines of DejaVu Sans, one every 70 pixels from the top: dark on white, or
// light on dark as in a dark desktop theme.
QImage renderLines(const QStringList &lines, QSize size = {1400, 700}, int pixelSize = 24, bool darkTheme = false);

// A documentation page: a navigation sidebar on the left (light text on a
// dark panel, as many sites draw it) and content lines on the right. The dark
// theme draws both dark; the light theme keeps only the sidebar dark.
QImage renderSidebarPage(const QStringList &sidebar, const QStringList &content, QSize size, int pixelSize,
                         bool darkTheme);

// A full desktop screen like a real one: a title bar, a sidebar, three
// columns of paragraph text and a status line, at HiDPI text size.
QImage renderDesktop(QSize size);

// "png", "jpeg" (Qt) or "webp" (Leptonica: Debian's Qt has no WebP writer).
QByteArray encode(const QImage &image, const QString &format);

} // namespace TestImages
