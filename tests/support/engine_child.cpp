// The sync engine in a process of its own, for tests that kill it in the
// middle of a run: the configuration of the home it is given, the token
// from HALVEST_TEST_TOKEN, the tracker at the path given.
//
//   engine_child <tracker path> <runs>
//
// Prints "run done <n>" after each screenshot-and-history run; exits 0
// after the last.
#include "InMemoryCredentialStore.h"
#include "InMemoryLoginItem.h"

#include "core/engine/SyncEngine.h"
#include "core/settings/Config.h"
#include "platform/BrowserDataAccessProbe.h"
#include "platform/ScreenshotFolderLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <QCoroTask>

#include <cstdio>

namespace {

QCoro::Task<> runAll(SyncEngine &engine, int runs)
{
    co_await engine.updateEnabledBrowserProfiles(Config::load().enabledBrowserProfiles);
    for (int i = 1; i <= runs; ++i) {
        co_await engine.runSync();
        co_await engine.runHistorySync();
        std::printf("run done %d\n", i);
        std::fflush(stdout);
    }
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 || qEnvironmentVariableIsEmpty("HALVEST_TEST_TOKEN")) {
        std::fprintf(stderr, "usage: HALVEST_TEST_TOKEN=... engine_child <tracker path> <runs>\n");
        return 2;
    }
    InMemoryCredentialStore credentials;
    credentials.setToken(qEnvironmentVariable("HALVEST_TEST_TOKEN"));
    ScreenshotFolderLibrary library(QDir::homePath() + QStringLiteral("/Pictures"));
    InMemoryLoginItem loginItem;
    BrowserDataAccessProbe access;
    SyncEngine engine({&credentials, &library, &loginItem, &access, QString::fromLocal8Bit(argv[1])});
    const int runs = QByteArray(argv[2]).toInt();
    QTimer::singleShot(0, &engine, [&] { runAll(engine, runs); });
    return app.exec();
}
