#include "ServerVersion.h"
#include "analysis/OcrEngine.h"
#include "analysis/OcrLanguages.h"
#include "analysis/OcrThreads.h"
#include "server/HalvestServer.h"
#include "server/ServerContext.h"
#include "server/ServerLog.h"
#include "settings/ServerSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace {

int fail(int code, const QString &message)
{
    std::fprintf(stderr, "halvest-server: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    restartWithSingleThreadedOcr(argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvest-server"));
    QCoreApplication::setApplicationVersion(serverVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The archive service Halvest syncs screenshots and history to."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("Settings file."),
                                          QStringLiteral("path"), ServerSettings::defaultPath());
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on."),
                                        QStringLiteral("port"));
    const QCommandLineOption bindOption(QStringLiteral("bind"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("address"));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"), QStringLiteral("Where the archive lives."),
                                        QStringLiteral("path"));
    parser.addOptions({configOption, portOption, bindOption, dataOption});
    parser.process(app);

    const QString configPath = parser.value(configOption);
    QString error;
    auto settings = ServerSettings::load(configPath, &error);
    if (!settings)
        return fail(2, error);
    // The first start leaves the defaults on disk for the owner to edit.
    if (!QFileInfo::exists(configPath) && !settings->save(configPath, &error))
        ServerLog::line(QStringLiteral("could not write default settings: %1").arg(error));

    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        if (!ok || port > 65535)
            return fail(2, QStringLiteral("--port must be a number from 0 to 65535"));
        settings->port = quint16(port);
    }
    if (parser.isSet(bindOption) && !settings->bindAddress.setAddress(parser.value(bindOption)))
        return fail(2, QStringLiteral("--bind must be an IP address"));
    if (parser.isSet(dataOption)) {
        if (QFileInfo(parser.value(dataOption)).isRelative())
            return fail(2, QStringLiteral("--data-dir must be an absolute path"));
        settings->dataDir = parser.value(dataOption);
    }

    // Reading in a language without its model would fail on every upload.
    const QString tessdata = OcrEngine::resolveTessdataDir(QString());
    const QStringList installed = OcrLanguages::installed(tessdata);
    ServerLog::line(
        QStringLiteral("text recognition languages installed in %1: %2")
            .arg(tessdata, installed.isEmpty() ? QStringLiteral("none") : installed.join(QLatin1String(", "))));
    if (!OcrLanguages::check(settings->ocrLanguages, tessdata, &error))
        return fail(2, QStringLiteral("%1: \"ocrLanguages\": %2").arg(configPath, error));
    ServerLog::line(QStringLiteral("reading screenshots in %1").arg(settings->ocrLanguages));

    auto server = HalvestServer::create(*settings, &error);
    if (!server)
        return fail(1, error);
    if (!server->listen(settings->bindAddress, settings->port))
        return fail(
            1, QStringLiteral("cannot listen on %1 port %2").arg(settings->bindAddress.toString()).arg(settings->port));
    if (!settings->bindAddress.isLoopback() && !server->context().baseUrl.startsWith(QLatin1String("https:"))) {
        ServerLog::line(QStringLiteral("warning: listening beyond this machine over plain HTTP; tokens and sign-in "
                                       "links cross the network unencrypted. Put an HTTPS proxy in front and set "
                                       "publicUrl to its address."));
    }
    ServerLog::line(QStringLiteral("halvest-server %1 listening on %2, archive in %3")
                        .arg(serverVersion(), server->context().baseUrl, settings->dataDir));
    return app.exec();
}
