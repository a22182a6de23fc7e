#include "AppProcess.h"

#include <QDeadlineTimer>
#include <QTest>

namespace AppProcess {

QString binary()
{
    return QStringLiteral(HALVEST_APP);
}

QProcessEnvironment environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

int runToEnd(const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(binary(), arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

static QString visibleWindow()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral("^Halvest$")});
    if (!search.waitForFinished(5000))
        return {};
    return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
}

QString waitForWindow(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QString id = visibleWindow();
        if (!id.isEmpty())
            return id;
        QTest::qWait(100);
    }
    return {};
}

bool windowShown()
{
    return !visibleWindow().isEmpty();
}

} // namespace AppProcess
