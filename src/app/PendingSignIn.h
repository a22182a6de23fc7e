#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// A sign-in that this app started in the browser. A callback is taken only
// while one is pending, so a web page cannot sign Halvest into an account of
// its choosing by redirecting to a halvest: link.
class PendingSignIn
{
public:
    static constexpr std::chrono::minutes kLifetime{15};

    explicit PendingSignIn(std::chrono::milliseconds lifetime = kLifetime);

    // Starts a sign-in, or renews the pending one so that every browser tab
    // the user opened for it stays good, and returns its state value.
    QString begin();

    bool isPending() const;

    // True when a sign-in is pending and the callback's state, when it has
    // one, is that sign-in's.
    bool matches(const std::optional<QString> &state) const;
    // The callback was taken: no further one is until the next begin().
    void finish();

    // The service's sign-in page for a new or renewed sign-in: the endpoint,
    // "/auth/desktop", the state item and what this client is (name,
    // version, the computer's host name). None when that is not an http(s) URL.
    std::optional<QUrl> signInUrl(const QString &apiEndpoint);

private:
    std::chrono::milliseconds m_lifetime;
    QString m_state;
    QDeadlineTimer m_deadline;
};
