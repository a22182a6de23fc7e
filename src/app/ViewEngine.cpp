/*
 * Links both QML plugins into the binary and points an engine at their resource path and the
 * symbol images.
 */
#include "ViewEngine.h"

#include "SymbolImageProvider.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halvest_AppPlugin)
Q_IMPORT_QML_PLUGIN(Halvest_ViewsPlugin)

void ViewEngine::configure(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
}
