/*
 * Entry point of the service. It parses the command line, loads the settings file and lets the
 * options override it. It then either runs one one-off command (archive copy, invite, admin,
 * export or import) and exits with that command's status, or starts serving. Serving takes the
 * socket handed over by the service manager or else probes the port, checks the OCR languages,
 * creates the server, opens the log in the data folder, listens, and saves a first settings file.
 * The event loop then runs until a stop signal has let the requests in flight finish.
 */
#include "ServerVersion.h"
#include "analysis/OcrEngine.h"
#include "analysis/OcrLanguages.h"
#include "analysis/OcrThreads.h"
#include "core/common/StopSignals.h"
#include "log/ServerLog.h"
#include "server/AccountCommands.h"
#include "server/ArchiveCommands.h"
#include "server/ActivationSocket.h"
#include "server/HalvestServer.h"
#include "server/OpenFileLimit.h"
#include "server/ServerContext.h"
#include "server/ServiceSchema.h"
#include "settings/ServerSettings.h"
#include "storage/ArchiveCopy.h"
#include "storage/Storage.h"
#include "storage/db/DatabaseSetting.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <cstdio>
#include <unistd.h>

namespace {

// Exit statuses a service manager (or a script) acts on: an unreachable
// database server is worth another try; one that refuses this role, or lets
// it connect but not create the tables, needs a person, like a wrong setting.
constexpr int kDatabaseUnreachable = 3;
// The other statuses in this file are 1, for a failure found at run time, and 2, for a wrong
// argument or setting.
constexpr int kDatabaseRefused = 4;

int exitStatusFor(Storage::OpenFailure failure)
{
    switch (failure) {
    case Storage::OpenFailure::Unreachable:
        return kDatabaseUnreachable;
    case Storage::OpenFailure::Refused:
        return kDatabaseRefused;
    // Every other failure, None included, is the general status 1.
    default:
        return 1;
    }
}

// Writes straight to stderr rather than through ServerLog. It returns code, so a caller can write
// return fail(...). Outside the journal, a line looks like "halvest-server: --bind must be an IP
// address".
int fail(int code, const QString &message)
{
    // Under systemd this is the journal's error line for why the unit failed.
    const char *priority = ServerLog::stderrIsJournal() ? "<3>" : "";
    std::fprintf(stderr, "%shalvest-server: %s\n", priority, qPrintable(message));
    return code;
}

// Why the service cannot listen there, or empty when it can.
QString listenProblem(const QHostAddress &address, quint16 port)
{
    // The probe closes when it goes out of scope, so the port is free again before the real
    // listen. Port 0 lets the system pick a free port, so that probe cannot find one busy.
    QTcpServer probe;
    if (probe.listen(address, port))
        return {};
    // Only a busy address gets the hint about a second instance and --port; other errors carry
    // Qt's own text.
    if (probe.serverError() == QAbstractSocket::AddressInUseError) {
        return QStringLiteral("cannot listen on %1 port %2: the address is already in use (is halvest-server "
                              "already running? Choose another port with --port or in the settings file)")
            .arg(address.toString())
            .arg(port);
    }
    return QStringLiteral("cannot listen on %1 port %2: %3").arg(address.toString()).arg(port).arg(probe.errorString());
}

// --copy-archive-to: the archive these settings name, from its SQLite file
// into the PostgreSQL database at uri, with the counts on stdout.
int copyArchive(const ServerSettings &settings, const QString &uri)
{
    // Wrong input exits with 2, before any database is touched.
    if (!DatabaseSetting::isPostgres(uri))
        return fail(2, QStringLiteral("--copy-archive-to needs a postgresql:// URI"));
    if (const QString problem = DatabaseSetting::problem(uri); !problem.isEmpty())
        return fail(2, QStringLiteral("--copy-archive-to needs %1").arg(problem));
    // Only a warning: the copy still goes ahead.
    if (DatabaseSetting::holdsPassword(uri)) {
        std::fprintf(stderr,
                     "halvest-server: warning: a password on the command line is visible to every user of "
                     "this computer (ps); keep it in ~/.pgpass or PGPASSWORD instead\n");
    }
    // The source must be the SQLite file, so settings that already point at PostgreSQL leave
    // nothing to copy from.
    if (DatabaseSetting::isPostgres(settings.database))
        return fail(2, QStringLiteral("the archive is on PostgreSQL already (\"database\" in the settings)"));
    QString error;
    // Filled only by the second open: the first passes no failure pointer, so a source that fails
    // to open exits with 1.
    Storage::OpenFailure failure = Storage::OpenFailure::None;
    // The file archive keeps its images in the data folder; the copy's go
    // to imagesDir when that names another folder.
    auto from = Storage::open(StorageLocation{settings.dataDir, {}, {}}, serviceSchema(), &error);
    if (!from)
        return fail(1, error);
    // The destination gets the same data folder plus the URI and image settings, so its images can
    // go to imagesDir.
    auto to = Storage::open(StorageLocation{settings.dataDir, uri, settings.imagesDir, settings.imagesGroupAccess},
                            serviceSchema(), &error, &failure);
    if (!to)
        return fail(exitStatusFor(failure), error);
    const auto counts = ArchiveCopy::run(*from, *to, &error);
    if (!counts)
        return fail(1, QStringLiteral("copying the archive to %1: %2").arg(DatabaseSetting::redacted(uri), error));
    std::printf("copied %s to %s\n", qPrintable(from->databaseDescription()), qPrintable(to->databaseDescription()));
    for (const ArchiveCopy::Count &count : *counts) {
        // copied 12, renumbered 2, updated 3, present 5 and removed 0 give "<what>: 12 copied (2
        // under a new id, theirs being taken in the copy), 3 updated, 5 already there".
        QString line = QStringLiteral("%1: %2 copied").arg(count.what).arg(count.copied);
        if (count.renumbered > 0)
            line += QStringLiteral(" (%1 under a new id, theirs being taken in the copy)").arg(count.renumbered);
        line += QStringLiteral(", %1 updated, %2 already there").arg(count.updated).arg(count.present);
        if (count.removed > 0)
            line += QStringLiteral(", %1 removed (ended or no longer reported in the archive)").arg(count.removed);
        std::printf("%s\n", qPrintable(line));
    }
    // The copy leaves the settings file untouched; the switch is the user's step.
    std::printf("set \"database\" in the settings to this URI to serve the copy\n");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Called before QCoreApplication exists and before any option is parsed, with the raw argv.
    restartWithSingleThreadedOcr(argv);
    // Every connection holds a file: allow as many as the system lets us.
    OpenFileLimit::raise();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvest-server"));
    QCoreApplication::setApplicationVersion(serverVersion());
    // Installed before parsing, so Qt's warnings from here on go through ServerLog; until a log
    // file opens they reach stderr only.
    ServerLog::takeQtMessages();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The archive service Halvest syncs screenshots and history to."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Given without --config, the path is ServerSettings::defaultPath().
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("Settings file."),
                                          QStringLiteral("path"), ServerSettings::defaultPath());
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on."),
                                        QStringLiteral("port"));
    const QCommandLineOption bindOption(QStringLiteral("bind"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("address"));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"), QStringLiteral("Where the archive lives."),
                                        QStringLiteral("path"));
    const QCommandLineOption copyOption(
        QStringLiteral("copy-archive-to"),
        QStringLiteral("Copy the archive (rows and images) into an empty PostgreSQL database, then exit."),
        QStringLiteral("postgresql-uri"));
    const QCommandLineOption inviteOption(
        QStringLiteral("invite"),
        QStringLiteral("Make the account (if needed) and print a one-time sign-in link for it, then exit."),
        QStringLiteral("name"));
    const QCommandLineOption adminOption(QStringLiteral("admin"),
                                         QStringLiteral("Make an existing account an admin, then exit."),
                                         QStringLiteral("name"));
    const QCommandLineOption sharedOption(
        QStringLiteral("shared-machine"),
        QStringLiteral("Serve every local OS user, each in an account of their own (one click on loopback)."));
    const QCommandLineOption exportOption(
        QStringLiteral("export"),
        QStringLiteral("Write the account's archive (memories and images) to the file given after it, then exit."),
        QStringLiteral("name"));
    const QCommandLineOption importOption(
        QStringLiteral("import"),
        QStringLiteral("Bring an archive file made by --export into the account given by --account, then exit."),
        QStringLiteral("file"));
    const QCommandLineOption accountOption(QStringLiteral("account"),
                                           QStringLiteral("The existing account --import brings the file into."),
                                           QStringLiteral("name"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("With --export: the archive file to write."),
                                 QStringLiteral("[file]"));
    parser.addOptions({configOption, portOption, bindOption, dataOption, copyOption, inviteOption, adminOption,
                       sharedOption, exportOption, importOption, accountOption});
    // QCommandLineParser::process handles --help, --version and unknown options itself and ends
    // the process for them.
    parser.process(app);
    const QStringList positional = parser.positionalArguments();
    // Only --export takes a positional, and only one. "--export NAME FILE" passes, while a FILE
    // without --export, or a second one, is rejected by naming the last.
    if (!positional.isEmpty() && (!parser.isSet(exportOption) || positional.size() > 1))
        return fail(2, QStringLiteral("unexpected argument \"%1\"").arg(positional.constLast()));
    if (parser.isSet(accountOption) && !parser.isSet(importOption))
        return fail(2, QStringLiteral("--account goes with --import"));

    const QString configPath = parser.value(configOption);
    QString error;
    auto settings = ServerSettings::load(configPath, &error);
    if (!settings)
        return fail(2, error);
    // An exposed password is logged as a warning and the start goes on.
    if (const QString exposed = ServerSettings::passwordExposure(configPath, *settings); !exposed.isEmpty())
        ServerLog::line(QStringLiteral("warning: ") + exposed);
    // Options are applied after loading, so they win over the file and are what a first start
    // saves.
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        // 0 is accepted, which lets the system choose the port.
        if (!ok || port > 65535)
            return fail(2, QStringLiteral("--port must be a number from 0 to 65535"));
        settings->port = quint16(port);
    }
    // Only numeric addresses parse, so a host name such as "localhost" is refused.
    if (parser.isSet(bindOption) && !settings->bindAddress.setAddress(parser.value(bindOption)))
        return fail(2, QStringLiteral("--bind must be an IP address"));
    if (parser.isSet(dataOption)) {
        if (QFileInfo(parser.value(dataOption)).isRelative())
            return fail(2, QStringLiteral("--data-dir must be an absolute path"));
        settings->dataDir = parser.value(dataOption);
    }

    // The option can only switch shared mode on; a true in the settings file stays true.
    if (parser.isSet(sharedOption))
        settings->sharedMachine = true;

    // The one-off commands are checked in this order and the first one set wins. With both
    // --invite and --admin, only the invite runs. None of them takes the activation socket or
    // probes the port.
    if (parser.isSet(copyOption))
        return copyArchive(*settings, parser.value(copyOption));
    if (parser.isSet(inviteOption))
        return AccountCommands::invite(*settings, parser.value(inviteOption));
    if (parser.isSet(adminOption))
        return AccountCommands::makeAdmin(*settings, parser.value(adminOption));
    if (parser.isSet(exportOption))
        return ArchiveCommands::exportArchive(*settings, parser.value(exportOption), positional.value(0));
    if (parser.isSet(importOption))
        return ArchiveCommands::importArchive(*settings, parser.value(importOption), parser.value(accountOption));

    // Started by the socket unit, the service serves the socket it was
    // given: that is where Halvest is connecting.
    const ActivationSocket activation = ActivationSocket::take();
    // A socket handover that cannot be used exits with 2 and its own message.
    if (activation.state == ActivationSocket::State::Invalid)
        return fail(2, activation.error);
    const bool activated = activation.state == ActivationSocket::State::Ready;
    // The handed-over socket always wins; a mismatch with the settings is only logged.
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
        // Probed only without a handed-over socket, because the service manager already holds the
        // port then.
        if (const QString problem = listenProblem(settings->bindAddress, settings->port); !problem.isEmpty())
            return fail(1, problem);
    }

    // Reading in a language without its model would fail on every upload.
    const QString tessdata = OcrEngine::resolveTessdataDir(QString());
    const QStringList installed = OcrLanguages::installed(tessdata);
    ServerLog::line(
        QStringLiteral("text recognition languages installed in %1: %2")
            .arg(tessdata, installed.isEmpty() ? QStringLiteral("none") : installed.join(QLatin1String(", "))));
    // An unknown or uninstalled language stops the start with 2, naming the settings file and the
    // key.
    if (!OcrLanguages::check(settings->ocrLanguages, tessdata, &error))
        return fail(2, QStringLiteral("%1: \"ocrLanguages\": %2").arg(configPath, error));
    ServerLog::line(QStringLiteral("reading screenshots in %1").arg(settings->ocrLanguages));

    Storage::OpenFailure failure = Storage::OpenFailure::None;
    // Created before the log file is opened, so its messages reach stderr only; a database failure
    // maps to 3 or 4 as in copyArchive.
    auto server = HalvestServer::create(*settings, &error, &failure);
    if (!server)
        return fail(exitStatusFor(failure), error);
    const QString logPath = QDir(settings->dataDir).filePath(QStringLiteral("halvest-server.log"));
    // A log file that cannot be opened is not fatal: the error is logged and lines keep going to
    // stderr.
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
        // Written only after listening succeeded and only when no file exists yet. An existing
        // file is never overwritten, so overrides given on later starts are not kept.
        if (settings->save(configPath, &error))
            ServerLog::line(QStringLiteral("settings written to %1").arg(configPath));
        else
            ServerLog::line(QStringLiteral("could not write the settings: %1").arg(error));
    }
    // Warns only when the bind address is not loopback and the base URL is not https.
    if (!settings->bindAddress.isLoopback() && !server->context().baseUrl.startsWith(QLatin1String("https:"))) {
        ServerLog::line(QStringLiteral("warning: listening beyond this machine over plain HTTP; tokens and sign-in "
                                       "links cross the network unencrypted. Put an HTTPS proxy in front and set "
                                       "publicUrl to its address."));
    }
    // Each arg call fills the lowest placeholders left: %1 and %2 first, then %3 with the port,
    // then %4 to %7. The suffix therefore lands inside the parentheses, as in "(port 8080, socket
    // from the service manager)".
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
    // The first signal starts a graceful stop; a second one, arriving while the server is
    // stopping, quits the event loop at once.
    QObject::connect(&stopSignals, &StopSignals::received, server.get(), [&server](int signalNumber) {
        if (server->isStopping()) {
            QCoreApplication::quit();
            return;
        }
        ServerLog::line(QStringLiteral("stopping on signal %1: answering the requests in flight").arg(signalNumber));
        server->stop();
    });
    // Fires once every request in flight has been answered; quitting ends exec below.
    QObject::connect(server.get(), &HalvestServer::stopped, &app, [] {
        ServerLog::line(QStringLiteral("every request answered; closing the archive"));
        QCoreApplication::quit();
    });
    // Start-up is said on stderr too; from here on only a terminal still
    // sees the lines there.
    ServerLog::setEchoToStderr(isatty(STDERR_FILENO) != 0);
    // Echo was set just above from isatty; journal lines are written whatever its value.
    const int status = app.exec();
    // The server, and with it the archive, is destroyed while the application object still exists,
    // so "archive closed" is logged only after the close.
    server.reset();
    ServerLog::line(QStringLiteral("archive closed"));
    // The status is whatever exec returned, so it is 0 after a quit.
    return status;
}
