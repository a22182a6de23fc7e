/*
 * Starts the server executable on port 0 with a data folder inside a temporary directory, then
 * reads its merged output until it reports the address it listens on. That base URL gives the port
 * and the sign-in page, and the temporary folder gives the archive path. The destructor stops the
 * process.
 */
#include "ServerProcess.h"

#include "OneClickSignIn.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

ServerProcess::ServerProcess(const QString &binary)
    : m_binary(binary)
{ }

ServerProcess::~ServerProcess()
{
    // The process is terminated first and given 10 s; after that it is killed and waited on for 5
    // s more.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

bool ServerProcess::start()
{
    if (!m_dir.isValid())
        return false;
    // With stdout and stderr merged, the listening line is found whichever stream prints it, and
    // output() holds both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(m_binary,
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"),
                     m_dir.filePath(QStringLiteral("archive"))});
    if (!m_process.waitForStarted())
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    const QDeadlineTimer deadline(30000);
    // All output so far is matched again on every pass, so a line split across reads still
    // matches. The loop stops after 30 s or when the process exits.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(int(deadline.remainingTime()));
        m_output += m_process.readAll();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_output));
        if (match.hasMatch()) {
            m_baseUrl = match.captured(1);
            return true;
        }
    }
    return false;
}

quint16 ServerProcess::port() const
{
    return quint16(QUrl(m_baseUrl).port());
}

QString ServerProcess::archivePath() const
{
    return m_dir.filePath(QStringLiteral("archive/archive.db"));
}

QString ServerProcess::signIn() const
{
    const QUrl callback(OneClickSignIn::callbackFor(QUrl(m_baseUrl + QStringLiteral("/auth/desktop"))));
    // The token is the callback URL's "token" query item; it is empty when the sign-in failed.
    return QUrlQuery(callback).queryItemValue(QStringLiteral("token"));
}
