#pragma once

#include "core/ports/FullDiskAccessProbe.h"

// Access to the browsers' profile folders, as Permissions probes it.
class BrowserDataAccessProbe : public FullDiskAccessProbe
{
public:
    bool hasFullDiskAccess() override;
};
