/*
 * Keeps one random state value with a deadline for a browser sign-in. begin() creates or renews
 * it, matches() accepts callbacks only before the deadline, finish() clears it, and signInUrl()
 * builds the page URL that carries it. The initial zero deadline makes a new object not pending.
 */
#include "PendingSignIn.h"

#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrlQuery>

#include <array>

namespace {

QString randomState()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // The 16 random bytes become a 22-character unpadded base64url string that fits in a URL
    // query.
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof(words)));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Compares in time independent of where the first difference lies.
bool sameText(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    char16_t difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= a.at(i).unicode() ^ b.at(i).unicode();
    return difference == 0;
}

} // namespace

PendingSignIn::PendingSignIn(std::chrono::milliseconds lifetime)
    : m_lifetime(lifetime)
    , m_deadline(QDeadlineTimer(0))
{ }

QString PendingSignIn::begin()
{
    // A pending state is kept so that links already opened stay valid; only its deadline moves.
    if (!isPending())
        m_state = randomState();
    m_deadline = QDeadlineTimer(m_lifetime);
    return m_state;
}

bool PendingSignIn::isPending() const
{
    return !m_state.isEmpty() && !m_deadline.hasExpired();
}

bool PendingSignIn::matches(const std::optional<QString> &state) const
{
    // A callback without a state is accepted while a sign-in is pending.
    return isPending() && (!state || sameText(*state, m_state));
}

void PendingSignIn::finish()
{
    m_state.clear();
    m_deadline = QDeadlineTimer(0);
}

std::optional<QUrl> PendingSignIn::signInUrl(const QString &apiEndpoint)
{
    QUrl url(apiEndpoint + QStringLiteral("/auth/desktop"), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("state"), begin());
    // The service lists its sign-ins by these, so the owner can tell this
    // computer's sign-in from a browser's.
    query.addQueryItem(QStringLiteral("client"), QStringLiteral("Halvest"));
    query.addQueryItem(QStringLiteral("version"), QStringLiteral(HALVEST_VERSION));
    query.addQueryItem(QStringLiteral("device"), QSysInfo::machineHostName());
    url.setQuery(query);
    return url;
}
