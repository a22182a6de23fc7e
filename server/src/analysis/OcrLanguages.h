#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The languages text is read in: Tesseract's "eng+deu" form, one trained
// model per language from Debian's tesseract-ocr-* packages.
namespace OcrLanguages {

inline constexpr char kDefault[] = "eng";

// The codes of "eng+deu", or none with *error set when the text is empty or
// names something that is not a plain model name (a path, say).
std::optional<QStringList> parse(const QString &setting, QString *error);

// The models installed in tessdataDir, sorted ("deu", "eng"); the
// orientation model "osd" is not a language.
QStringList installed(const QString &tessdataDir);

// The codes of the setting when every one is installed; otherwise none with
// *error naming what is missing and the package that brings it.
std::optional<QStringList> check(const QString &setting, const QString &tessdataDir, QString *error);

} // namespace OcrLanguages
