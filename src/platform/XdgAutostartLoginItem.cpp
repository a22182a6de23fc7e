#include "XdgAutostartLoginItem.h"

#include "DesktopIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executable, QString configDir)
    : m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable))
    , m_configDir(configDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                      : std::move(configDir))
{ }

QString XdgAutostartLoginItem::entryPath() const
{
    return QDir(m_configDir).filePath(QStringLiteral("autostart/") + DesktopIdentity::entryName());
}

QString XdgAutostartLoginItem::execArgument(const QString &argument)
{
    // Inside double quotes the characters " ` $ \ are escaped with a
    // backslash; the value as a whole then escapes each backslash once more,
    // and a literal % is written %% (field codes).
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted = argument;
    const bool needsQuotes = std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); })
        || argument.contains(QLatin1Char('='));
    if (needsQuotes) {
        QString escaped;
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                escaped += QLatin1Char('\\');
            escaped += c;
        }
        quoted = QLatin1Char('"') + escaped + QLatin1Char('"');
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // A line break would end the key; it has no escape inside Exec.
    quoted.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return quoted;
}

QByteArray XdgAutostartLoginItem::entryText(const QString &executable)
{
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Halvest\n"
                                  "Comment=Sends new screenshots and browser history to your archive\n"
                                  "Terminal=false\n"
                                  "NoDisplay=true\n"
                                  // Gives the panel's tray time to appear first.
                                  "X-GNOME-Autostart-Delay=3\n"
                                  "X-GNOME-Autostart-enabled=true\n");
    text += QStringLiteral("Icon=") + DesktopIdentity::id() + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + execArgument(executable) + QLatin1Char('\n');
    return text.toUtf8();
}

bool XdgAutostartLoginItem::isEnabled()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    return true;
}

bool XdgAutostartLoginItem::setEnabled(bool enabled, QString &errorDescription)
{
    const QString path = entryPath();
    if (!enabled) {
        QFile file(path);
        if (!file.exists() || file.remove())
            return true;
        errorDescription = file.errorString();
        return false;
    }
    const QString folder = QDir(m_configDir).filePath(QStringLiteral("autostart"));
    if (!QDir().mkpath(folder)) {
        errorDescription = QStringLiteral("Cannot create the folder %1.").arg(folder);
        return false;
    }
    QSaveFile file(path);
    const QByteArray text = entryText(m_executable);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        errorDescription = file.errorString();
        return false;
    }
    return true;
}
