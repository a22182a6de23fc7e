#pragma once

#include "core/ports/FullDiskAccessProbe.h"

// For engine tests: browser-data access as the test sets it.
class FixedAccessProbe : public FullDiskAccessProbe
{
public:
    bool hasFullDiskAccess() override { return m_granted; }
    // The engine never shows settings; the views' tests use the real probe.
    void openFullDiskAccessSettings(UrlOpener &) override { }
    void setGranted(bool granted) { m_granted = granted; }

private:
    bool m_granted = true;
};
