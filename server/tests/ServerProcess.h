#pragma once

#include "test_server_support.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

// A halvest-server process of its own on 127.0.0.1 with a throw-away data
// folder (SQLite unless settings name a database), for what only a separate
// process shows: its peak memory, the modes of the files it makes, several
// instances on one database.
class ServerProcess
{
public:
    // settings go into its settings file beside a free port and its data
    // folder.
    explicit ServerProcess(const QString &binary, const QJsonObject &settings = {});
    ~ServerProcess();

    // Waits until it listens; its port then (0 when it did not start).
    quint16 waitUntilListening();
    quint16 port() const { return m_port; }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    // Its settings file, for commands run on the same archive (--invite).
    QString configPath() const { return m_dir.filePath(QStringLiteral("server.json")); }
    QByteArray log();
    // After start-up the service writes only to its log file.
    QByteArray logFile() const;
    QString url(const QString &path) const;

    // The process's peak resident memory so far (VmHWM), in MiB.
    long peakMiB() const { return peakMiB(m_process.processId()); }
    static long peakMiB(qint64 pid);

    QNetworkReply *start(const QByteArray &method, const QString &path, const QByteArray &body = {},
                         const TestServer::Headers &headers = {});
    TestServer::Reply send(const QByteArray &method, const QString &path, const QByteArray &body = {},
                           const TestServer::Headers &headers = {});
    // The one-click sign-in of the desktop app. The form is served by
    // formFrom (this process if null) and posted here, as a proxy without
    // sticky sessions would do.
    TestServer::SignIn signIn(ServerProcess *formFrom = nullptr);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
    QNetworkAccessManager m_network;
};
