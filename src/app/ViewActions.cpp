/*
 * Forwards what the views ask for to the objects handed in at construction: URLs go through the
 * opener, onboarding and full disk access to their own objects, and quit becomes a signal. Every
 * URL is built from the configuration read afresh on each call, so a changed endpoint applies to
 * the next click.
 */
#include "ViewActions.h"

#include "OnboardingPresenter.h"
#include "PendingSignIn.h"
#include "RelativeTime.h"
#include "core/ports/FullDiskAccessProbe.h"
#include "core/ports/UrlOpener.h"
#include "core/settings/Config.h"

#include <QUrl>

ViewActions::ViewActions(UrlOpener &opener, FullDiskAccessProbe &fullDiskAccess, PendingSignIn &pendingSignIn,
                         OnboardingPresenter &onboarding, QObject *parent)
    : QObject(parent)
    , m_opener(opener)
    , m_fullDiskAccess(fullDiskAccess)
    , m_pendingSignIn(pendingSignIn)
    , m_onboarding(onboarding)
{ }

QString ViewActions::serviceHost() const
{
    const QString host = QUrl(Config::load().apiEndpoint).host();
    // An endpoint with no host, such as an empty or unparsable one, falls back to the default
    // endpoint's host for the hint.
    return host.isEmpty() ? QUrl(Config::Data::defaults().apiEndpoint).host() : host;
}

void ViewActions::openSignIn()
{
    // The pending sign-in decides whether the endpoint makes a usable address.
    if (const std::optional<QUrl> url = m_pendingSignIn.signInUrl(Config::load().apiEndpoint))
        m_opener.openUrl(*url);
}

void ViewActions::openDashboard()
{
    const QUrl url(Config::load().apiEndpoint + QStringLiteral("/dashboard"), QUrl::StrictMode);
    // An empty endpoint gives "/dashboard", which parses but has no host, so nothing opens.
    if (url.isValid() && !url.host().isEmpty())
        m_opener.openUrl(url);
}

void ViewActions::openFullDiskAccessSettings()
{
    m_fullDiskAccess.openFullDiskAccessSettings(m_opener);
}

void ViewActions::showOnboarding()
{
    m_onboarding.show();
}

void ViewActions::quit()
{
    Q_EMIT quitRequested();
}

QString ViewActions::relativeTime(const QDateTime &date, const QDateTime &now) const
{
    return RelativeTime::phrase(date, now);
}
