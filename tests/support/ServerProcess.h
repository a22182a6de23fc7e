#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real halvest-server process on 127.0.0.1 (a free port of its own
// choosing) with a throw-away archive folder; stopped with the object.
class ServerProcess
{
public:
    // binary: the halvest-server executable.
    explicit ServerProcess(const QString &binary);
    ~ServerProcess();

    // Waits for the service to say where it listens; false when it did not.
    bool start();
    QString baseUrl() const { return m_baseUrl; }
    quint16 port() const;
    QString archivePath() const;
    // What the process printed; for failure messages.
    QByteArray output() const { return m_output; }

    // A token from the one-click sign-in, as the desktop app receives it.
    QString signIn() const;

private:
    QString m_binary;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    QString m_baseUrl;
};
