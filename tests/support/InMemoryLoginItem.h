#pragma once

#include "core/ports/LoginItem.h"

#include <optional>

// For engine tests: a login item that is only a flag, and can be told to fail.
class InMemoryLoginItem : public LoginItem
{
public:
    bool isEnabled() override { return m_enabled; }
    bool setEnabled(bool enabled, QString &errorDescription) override
    {
        if (m_failure) {
            errorDescription = *m_failure;
            return false;
        }
        m_enabled = enabled;
        return true;
    }

    void setFailure(std::optional<QString> failure) { m_failure = std::move(failure); }
    void setStoredEnabled(bool enabled) { m_enabled = enabled; }

private:
    bool m_enabled = false;
    std::optional<QString> m_failure;
};
