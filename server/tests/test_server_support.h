#pragma once

#include "server/HalvestServer.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// A real halvest-server on 127.0.0.1 with a throw-away archive, and a plain
// HTTP client for it (no redirects followed, no cookie jar).
class TestServer
{
public:
    struct Reply
    {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        QByteArray header(const QByteArray &name) const;
        QJsonObject json() const;
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit TestServer(const std::function<void(ServerSettings &)> &adjust = {});

    bool isRunning() const { return m_server != nullptr; }
    HalvestServer &server() { return *m_server; }
    ServerContext &context();
    QString dataDir() const { return m_dir.path(); }
    QByteArray baseUrl() const;

    Reply send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
               const Headers &headers = {});
    // Starts a request without waiting; finish it with wait().
    QNetworkReply *start(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                         const Headers &headers = {});
    static Reply wait(QNetworkReply *reply);

    // Signs in through the one-click form as the desktop app would: the
    // token from the halvest: redirect, and the session cookie set with it.
    struct SignIn
    {
        QByteArray token;
        QByteArray cookie; // "hv_session=..."
    };
    SignIn signIn();
    // The same sign-in through any way of sending requests.
    using Sender = std::function<Reply(const QByteArray &method, const QString &path, const QByteArray &body,
                                       const Headers &headers)>;
    static SignIn signInWith(const Sender &sender);
    Headers bearer(const QByteArray &token) const { return {{"Authorization", "Bearer " + token}}; }

    // Rows in a table of the archive.
    int count(const char *table);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<HalvestServer> m_server;
    QNetworkAccessManager m_network;
};

// A screenshot-like PNG: black text in large DejaVu Sans lines on white.
QByteArray renderScreenshot(const QStringList &lines, QSize size = QSize(1280, 800));

// Collects what the process writes to stderr while it lives.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    QByteArray text();

private:
    int m_saved = -1;
    QString m_path;
    QTemporaryDir m_dir;
};
