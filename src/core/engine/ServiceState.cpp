#include "ServiceState.h"

#include "core/common/IsoDate.h"
#include "core/log/DebugLog.h"
#include "core/service/ServiceRequest.h"

#include <QUrl>

QString ServiceState::serviceAddress(const QString &apiEndpoint)
{
    const QUrl url(apiEndpoint);
    const QString host = url.host();
    if (host.isEmpty())
        return {};
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

ServiceState::SignInAnswer ServiceState::readSignInAnswer(const ServiceAttempt<SignedInAccount> &checked)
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
        m_unreachableAddress = serviceAddress(apiEndpoint);
        m_unreachableIsLocal = ServiceRequest::isLoopbackHost(QUrl(apiEndpoint).host());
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

bool ServiceState::noteAccount(const ServiceAttempt<SignedInAccount> &checked)
{
    if (!checked.value)
        return false;
    const QString name = checked.value->name.value_or(QString());
    if (name == m_accountName)
        return false;
    m_accountName = name;
    return true;
}

bool ServiceState::forgetAccount()
{
    if (m_accountName.isEmpty())
        return false;
    m_accountName.clear();
    return true;
}
