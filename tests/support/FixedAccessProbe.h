#pragma once

#include "core/ports/FullDiskAccessProbe.h"

#include <atomic>

// For engine tests: browser-data access as the test sets it.
class FixedAccessProbe : public FullDiskAccessProbe
{
public:
    bool hasFullDiskAccess() override
    {
        ++m_checks;
        return m_granted;
    }
    // The engine never shows settings; the views' tests use the real probe.
    void openFullDiskAccessSettings(UrlOpener &) override { }
    void setGranted(bool granted) { m_granted = granted; }
    // How often the engine asked.
    int checks() const { return m_checks; }

private:
    std::atomic<bool> m_granted = true;
    std::atomic<int> m_checks = 0;
};
