#include "ServiceState.h"

#include "core/common/IsoDate.h"
#include "core/log/DebugLog.h"
#include "core/service/ServiceRequest.h"

#include <QUrl>

namespace {

// host:port as the user would type it, with the scheme's port when none is given.
QString serviceAddress(const QUrl &url)
{
    const QString host = url.host();
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

} // namespace

ServiceState::SignInAnswer ServiceState::readSignInAnswer(const ServiceAttempt<void> &checked)
{
    if (checked.isUnauthorized())
        return SignInAnswer::revoked;
    if (checked.error && checked.error->isBusy())
        return SignInAnswer::busy;
    return checked.reachedService() ? SignInAnswer::accepted : SignInAnswer::noAnswer;
}

void ServiceState::apply(const ServiceContact &contact, const QString &apiEndpoint)
{
    waitFor(contact);
    if (contact.reached) {
        m_unreachableAddress.clear();
    } else if (contact.unreachable) {
        const QUrl url(apiEndpoint);
        m_unreachableAddress = serviceAddress(url);
        m_unreachableIsLocal = ServiceRequest::isLoopbackHost(url.host());
    }
}

void ServiceState::waitFor(const ServiceContact &contact)
{
    if (contact.retryNotBefore && (!m_retryNotBefore.isValid() || m_retryNotBefore < *contact.retryNotBefore))
        m_retryNotBefore = *contact.retryNotBefore;
}

bool ServiceState::askedToWait() const
{
    if (!m_retryNotBefore.isValid() || QDateTime::currentDateTimeUtc() >= m_retryNotBefore)
        return false;
    debugLog(QStringLiteral("service asked to wait"),
             {{QStringLiteral("until"), IsoDate::formatWholeSeconds(m_retryNotBefore)}});
    return true;
}

void ServiceState::revokeSignIn()
{
    m_signInRevoked = true;
    m_unreachableAddress.clear();
}
