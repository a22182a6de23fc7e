#pragma once

// Whether the browsers' protected history files can be read right now.
// Computed afresh on every call.
class FullDiskAccessProbe
{
public:
    virtual ~FullDiskAccessProbe() = default;
    virtual bool hasFullDiskAccess() = 0;
};
