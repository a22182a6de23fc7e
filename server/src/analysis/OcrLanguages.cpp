/*
 * Checks the OCR language setting in steps. parse() checks only the text's form, and installed()
 * lists the models found in the data folder. check() runs both and turns any missing model into an
 * error naming the Debian packages to install.
 */
#include "analysis/OcrLanguages.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

namespace OcrLanguages {

std::optional<QStringList> parse(const QString &setting, QString *error)
{
    // The code becomes part of a file path inside the data folder: only
    // model names, never separators or "..".
    static const QRegularExpression code(QStringLiteral("^[a-z][a-z0-9_]*$"));
    // An empty setting splits into one empty code, and "eng+" into "eng" and an empty one; both
    // fail the pattern.
    const QStringList codes = setting.split(QLatin1Char('+'));
    for (const QString &c : codes) {
        if (!code.match(c).hasMatch()) {
            *error
                = QStringLiteral("\"%1\" is not a list of language codes such as \"eng\" or \"eng+deu\"").arg(setting);
            return std::nullopt;
        }
    }
    // "eng+eng" has two codes but only one distinct one, so it is refused.
    if (codes.size() != QSet<QString>(codes.begin(), codes.end()).size()) {
        *error = QStringLiteral("\"%1\" names a language twice").arg(setting);
        return std::nullopt;
    }
    return codes;
}

QStringList installed(const QString &tessdataDir)
{
    QStringList codes;
    const QStringList files
        = QDir(tessdataDir).entryList({QStringLiteral("*.traineddata")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &file : files) {
        // "deu.traineddata" becomes "deu".
        const QString code = file.chopped(int(qstrlen(".traineddata")));
        if (code != QLatin1String("osd"))
            codes.append(code);
    }
    return codes;
}

std::optional<QStringList> check(const QString &setting, const QString &tessdataDir, QString *error)
{
    auto codes = parse(setting, error);
    if (!codes)
        return std::nullopt;
    const QStringList available = installed(tessdataDir);
    QStringList missing;
    for (const QString &c : std::as_const(*codes)) {
        if (!available.contains(c))
            missing.append(c);
    }
    if (missing.isEmpty())
        return codes;
    QStringList packages;
    for (const QString &c : std::as_const(missing))
        packages.append(QStringLiteral("tesseract-ocr-") + QString(c).replace(QLatin1Char('_'), QLatin1Char('-')));
    *error = QStringLiteral("text recognition has no %1 in %2 (installed: %3); install %4")
                 .arg(missing.join(QLatin1String(", ")), tessdataDir,
                      available.isEmpty() ? QStringLiteral("none") : available.join(QLatin1String(", ")),
                      packages.join(QLatin1String(" ")));
    return std::nullopt;
}

} // namespace OcrLanguages
