#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

// The service's settings, from a small JSON file. A missing file means the
// defaults (and the first start writes the values it ran with, so the owner
// can see and edit them, and a one-off option is not forgotten); a
// file that is present but wrong is an error, never silently replaced.
struct ServerSettings
{
    quint16 port = 8750;
    QHostAddress bindAddress = QHostAddress(QHostAddress::LocalHost);
    QString dataDir;
    qint64 maxUploadBytes = 52428800;
    int magicLinkMinutes = 15;
    // Base of the links printed to the log. Empty: http://<bind address>:<port>.
    // Never taken from a request's Host header, which the requester chooses.
    QString publicUrl;
    // Languages screenshots are read in, as Tesseract names them: "eng",
    // "eng+deu". Each needs Debian's tesseract-ocr-<code> package.
    QString ocrLanguages = QStringLiteral("eng");
    // Empty: the archive is the SQLite file in dataDir. A postgresql:// URI
    // puts it on that PostgreSQL server (DatabaseSetting), where several
    // service processes can share it.
    QString database;
    // Where uploaded images are kept. Empty: the images folder in dataDir.
    // Service processes that share a database need one folder they all reach.
    QString imagesDir;
    // Images and their folders are for the service's own user only; true
    // lets its group read them too (and write the folders), for service
    // processes of several users that share one imagesDir.
    bool imagesGroupAccess = false;
    // One service for every person on this computer: one click on loopback
    // signs each local OS user (told apart by the kernel) into an account of
    // their own, made at their first sign-in. Off: only the service's own
    // OS user signs in by one click (to the owner's account).
    bool sharedMachine = false;

    // $XDG_CONFIG_HOME/halvest-server/server.json
    static QString defaultPath();
    // $XDG_DATA_HOME/halvest-server
    static QString defaultDataDir();

    // none with *error set when the file cannot be read, parsed or holds a bad value.
    static std::optional<ServerSettings> load(const QString &path, QString *error);
    // Written for its owner only: a database password added later by hand
    // stays private, as editors keep a file's mode.
    bool save(const QString &path, QString *error) const;
    // Why the file at path, which these settings came from, shows their
    // database password to other users; empty when it does not.
    static QString passwordExposure(const QString &path, const ServerSettings &settings);

    QString baseUrl() const;
};
