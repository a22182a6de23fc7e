#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QSocketNotifier;

// Headless Chromium driven over its DevTools pipe (file descriptors 3 and 4,
// NUL-separated JSON), so a test can size the window, pick light or dark,
// run script in the page and press keys. Every wait keeps this thread's event
// loop running: the service under test answers from it.
class ChromiumDevTools : public QObject
{
    Q_OBJECT

public:
    ~ChromiumDevTools() override;

    // Starts Chromium and opens one page; false when it cannot.
    bool start(const QString &chromium);

    // A command to the page; its "result", or an object with "error".
    QJsonObject call(const QString &method, const QJsonObject &params = {});

    void setViewport(int width, int height);
    void setDarkMode(bool dark);
    // Loads url and waits until the document is complete.
    bool navigate(const QString &url);
    // The value of a script expression (awaited when it is a promise).
    QJsonValue evaluate(const QString &expression);
    // Waits until the expression is true; false after timeoutMs.
    bool waitFor(const QString &expression, int timeoutMs = 30'000);
    void pressKey(const QString &key, int keyCode);
    // A PNG of the whole page.
    QByteArray screenshot();

private:
    void readAvailable();
    QJsonObject send(const QJsonObject &message);

    QTemporaryDir m_profile;
    QProcess m_process;
    int m_toChromium = -1;
    int m_fromChromium = -1;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_buffer;
    QList<QJsonObject> m_replies;
    int m_nextId = 1;
    QString m_session;
};
