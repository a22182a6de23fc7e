#pragma once

#include <QByteArray>
#include <QString>

namespace TestSupport {

// Writes bytes to a file, creating parent folders; fails the caller's QVERIFY on false.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

} // namespace TestSupport
