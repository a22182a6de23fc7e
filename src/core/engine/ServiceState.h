#pragma once

#include "ServiceContact.h"
#include "core/service/SignedInAccount.h"

#include <QDateTime>
#include <QString>

// What the engine knows about the archive service between runs: whether the
// last contact found nobody answering (and where), whether the service
// refused the token, who it said the token signs in as, and until when a
// busy service asked to be left alone.
// Runs and the sign-in check report here; the status reads it.
//
// Main thread only.
class ServiceState
{
public:
    // What the sign-in check's answer means for the runs after it.
    enum class SignInAnswer {
        // The service answered and takes the token.
        accepted,
        // 401: the token is no longer taken.
        revoked,
        // The service asked for time.
        busy,
        // No answer, or the request could not be sent.
        noAnswer,
    };
    static SignInAnswer readSignInAnswer(const ServiceAttempt<SignedInAccount> &checked);

    // host:port as the user would type it, with the scheme's port when none
    // is given; empty for an address without a host.
    static QString serviceAddress(const QString &apiEndpoint);

    // host:port of the service while the last contact got no answer; empty
    // once one did (or none was made).
    const QString &unreachableAddress() const { return m_unreachableAddress; }
    bool unreachableIsLocal() const { return m_unreachableIsLocal; }
    bool signInRevoked() const { return m_signInRevoked; }

    // What a run or check found: an answer clears "unreachable", no answer
    // at all sets it for apiEndpoint's address; a busy service's wait is kept.
    void apply(const ServiceContact &contact, const QString &apiEndpoint);
    // Only the wait a busy service asked for.
    void waitFor(const ServiceContact &contact);
    // A busy service asked to be left alone until a time not reached yet.
    bool askedToWait() const;

    void revokeSignIn();
    // A new sign-in or a sign-out: the refusal no longer applies.
    void forgetRevokedSignIn() { m_signInRevoked = false; }

    // The account the last answered sign-in check named; empty while none
    // did (no check yet, a service from before accounts, signed out).
    const QString &accountName() const { return m_accountName; }
    // What an accepted check said: a name replaces the one known, a service
    // without accounts clears it, an answer that could not be read keeps it.
    // True when the name changed.
    bool noteAccount(const ServiceAttempt<SignedInAccount> &checked);
    bool forgetAccount();

private:
    QString m_unreachableAddress;
    bool m_unreachableIsLocal = false;
    bool m_signInRevoked = false;
    QString m_accountName;
    // Set from a busy service's Retry-After; runs do not call before it.
    QDateTime m_retryNotBefore;
};
