#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class FullDiskAccessProbe;
class OnboardingPresenter;
class PendingSignIn;
class UrlOpener;

// What the views may ask of the application besides the engine: open the
// service's pages, the access settings and onboarding, quit, and phrase
// relative times.
class ViewActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application hands the views its actions.")
    // Shown under the sign-in button: where the sign-in page opens.
    Q_PROPERTY(QString serviceHost READ serviceHost CONSTANT)

public:
    ViewActions(UrlOpener &opener, FullDiskAccessProbe &fullDiskAccess, PendingSignIn &pendingSignIn,
                OnboardingPresenter &onboarding, QObject *parent = nullptr);

    QString serviceHost() const;

    // The service's sign-in page for a new pending sign-in. A configured
    // endpoint that does not make an http(s) address opens nothing.
    Q_INVOKABLE void openSignIn();
    // The service's web dashboard; nothing when the address is not valid.
    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void openFullDiskAccessSettings();
    Q_INVOKABLE void showOnboarding();
    Q_INVOKABLE void quit();
    Q_INVOKABLE QString relativeTime(const QDateTime &date, const QDateTime &now) const;

Q_SIGNALS:
    void quitRequested();

private:
    UrlOpener &m_opener;
    FullDiskAccessProbe &m_fullDiskAccess;
    PendingSignIn &m_pendingSignIn;
    OnboardingPresenter &m_onboarding;
};
