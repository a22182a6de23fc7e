/*
 * Lists the image files that count as screenshots. In the Screenshots subfolder of the pictures
 * folder, any visible PNG, JPEG or WebP counts. In the pictures folder itself, only files whose
 * names match a screenshot tool's pattern count. Neither folder is searched below its top level.
 */
#include "ScreenshotFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

bool hasImageExtension(const QString &fileName)
{
    // The extension is compared in lower case, so SHOT.PNG passes here.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")
        || suffix == QLatin1String("webp");
}

} // namespace

ScreenshotFolders::ScreenshotFolders(QString picturesDir)
    : m_picturesDir(picturesDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                                          : std::move(picturesDir))
{ }

QString ScreenshotFolders::screenshotsDir() const
{
    return QDir(m_picturesDir).filePath(QStringLiteral("Screenshots"));
}

bool ScreenshotFolders::isScreenshotsFolderName(const QString &fileName)
{
    // Hidden names are tools' temporary files, not finished screenshots.
    return !fileName.startsWith(QLatin1Char('.')) && hasImageExtension(fileName);
}

bool ScreenshotFolders::isPicturesFolderName(const QString &fileName)
{
    if (!isScreenshotsFolderName(fileName))
        return false;
    // Digits laid out as dddd-dd-dd_dd-dd, an optional _ and number, then .png in lower case right
    // to the end.
    static const QRegularExpression flameshot(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}(_\\d+)?\\.png\\z"));
    return fileName.startsWith(QLatin1String("Screenshot")) || fileName.endsWith(QLatin1String("_grim.png"))
        || flameshot.match(fileName).hasMatch();
}

QStringList ScreenshotFolders::candidates() const
{
    QStringList paths;
    const auto collect = [&paths](const QString &folder, bool (*qualifies)(const QString &)) {
        // Hidden files are listed so that the name test can reject them; symbolic links are left
        // out.
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo &entry : entries) {
            if (qualifies(entry.fileName()))
                paths.append(entry.absoluteFilePath());
        }
    };
    collect(screenshotsDir(), &ScreenshotFolders::isScreenshotsFolderName);
    collect(m_picturesDir, &ScreenshotFolders::isPicturesFolderName);
    return paths;
}
