#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace TestSupport {

// Writes bytes to a file, creating parent folders; fails the caller's QVERIFY on false.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

struct Run
{
    // -1 when the program hung (a minute) or crashed.
    int exitCode = -1;
    // Its stdout and stderr together.
    QByteArray output;
};
Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);

} // namespace TestSupport
