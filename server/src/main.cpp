#include "ServerVersion.h"
#include "analysis/OcrEngine.h"
#include "analysis/OcrLanguages.h"
#include "analysis/OcrThreads.h"
#include "core/common/StopSignals.h"
#include "log/ServerLog.h"
#include "server/ActivationSocket.h"
#include "server/HalvestServer.h"
#include "server/OpenFileLimit.h"
#include "server/ServerContext.h"
#include "settings/ServerSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <cstdio>
#include <unistd.h>

namespace {

// The exit status when the database server cannot be reached at start, so a
// service manager (or a script) can tell it from a wrong setting and retry.
constexpr int kDatabaseUnreachable = 3;

int fail(int code, const QString &message)
{
    std::fprintf(stderr, "halvest-server: %s\n", qPrintable(message));
    return code;
}

// Why the service cannot listen there, or empty when it can.
QString listenProblem(const QHostAddress &address, quint16 port)
{
    QTcpServer probe;
    if (probe.listen(address, port))
        return {};
    if (probe.serverError() == QAbstractSocket::AddressInUseError) {
        return QStringLiteral("cannot listen on %1 port %2: the address is already in use (is halvest-server "
                              "already running? Choose another port with --port or in the settings file)")
            .arg(address.toString())
            .arg(port);
    }
    return QStringLiteral("cannot listen on %1 port %2: %3").arg(address.toString()).arg(port).arg(probe.errorString());
}

} // namespace

int main(int argc, char *argv[])
{
    restartWithSingleThreadedOcr(argv);
    // Every connection holds a file: allow as many as the system lets us.
    OpenFileLimit::raise();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvest-server"));
    QCoreApplication::setApplicationVersion(serverVersion());
    ServerLog::takeQtMessages();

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

    // Started by the socket unit, the service serves the socket it was
    // given: that is where Halvest is connecting.
    const ActivationSocket activation = ActivationSocket::take();
    if (activation.state == ActivationSocket::State::Invalid)
        return fail(2, activation.error);
    const bool activated = activation.state == ActivationSocket::State::Ready;
    if (activated && (activation.port != settings->port || activation.address != settings->bindAddress)) {
        ServerLog::line(QStringLiteral("serving the socket handed over by the service manager, %1 port %2, not %3 "
                                       "port %4 from the settings; change both together")
                            .arg(activation.address.toString())
                            .arg(activation.port)
                            .arg(settings->bindAddress.toString())
                            .arg(settings->port));
    }

    // A busy port is found before anything is created: no archive folder, no
    // settings file is left behind by a start that cannot serve.
    if (!activated) {
        if (const QString problem = listenProblem(settings->bindAddress, settings->port); !problem.isEmpty())
            return fail(1, problem);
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

    bool unreachable = false;
    auto server = HalvestServer::create(*settings, &error, &unreachable);
    if (!server)
        return fail(unreachable ? kDatabaseUnreachable : 1, error);
    const QString logPath = QDir(settings->dataDir).filePath(QStringLiteral("halvest-server.log"));
    if (!ServerLog::openFile(logPath, ServerLog::kDefaultMaxFileBytes, ServerLog::kDefaultKeptFiles, &error))
        ServerLog::line(error);
    if (activated && !server->listenOn(activation.descriptor))
        return fail(1,
                    QStringLiteral("cannot serve the socket handed over by the service manager: %1")
                        .arg(server->listenError()));
    if (!activated && !server->listen(settings->bindAddress, settings->port))
        return fail(1,
                    QStringLiteral("cannot listen on %1 port %2: %3")
                        .arg(settings->bindAddress.toString())
                        .arg(settings->port)
                        .arg(server->listenError()));
    // The first start leaves what it used on disk, one-off options included,
    // so the next plain start opens the same archive on the same port.
    if (!QFileInfo::exists(configPath)) {
        if (settings->save(configPath, &error))
            ServerLog::line(QStringLiteral("settings written to %1").arg(configPath));
        else
            ServerLog::line(QStringLiteral("could not write the settings: %1").arg(error));
    }
    if (!settings->bindAddress.isLoopback() && !server->context().baseUrl.startsWith(QLatin1String("https:"))) {
        ServerLog::line(QStringLiteral("warning: listening beyond this machine over plain HTTP; tokens and sign-in "
                                       "links cross the network unencrypted. Put an HTTPS proxy in front and set "
                                       "publicUrl to its address."));
    }
    ServerLog::line(
        QStringLiteral("halvest-server %1 listening on %2 (port %3%7), archive in %4, settings in %5, log in %6")
            .arg(serverVersion(), server->context().baseUrl)
            .arg(server->serverPort())
            .arg(server->context().storage->databaseDescription(), configPath, logPath,
                 activated ? QStringLiteral(", socket from the service manager") : QString()));

    // Stopping (log-out, `systemctl --user stop`, Ctrl+C) answers what is in
    // flight, then closes the archive as main() returns. A second signal
    // does not wait for the answers; running writes still finish.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, server.get(), [&server](int signalNumber) {
        if (server->isStopping()) {
            QCoreApplication::quit();
            return;
        }
        ServerLog::line(QStringLiteral("stopping on signal %1: answering the requests in flight").arg(signalNumber));
        server->stop();
    });
    QObject::connect(server.get(), &HalvestServer::stopped, &app, [] {
        ServerLog::line(QStringLiteral("every request answered; closing the archive"));
        QCoreApplication::quit();
    });
    // Start-up is said on stderr too; from here on only a terminal still
    // sees the lines there.
    ServerLog::setEchoToStderr(isatty(STDERR_FILENO) != 0);
    const int status = app.exec();
    server.reset();
    ServerLog::line(QStringLiteral("archive closed"));
    return status;
}
