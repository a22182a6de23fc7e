#pragma once

class UrlOpener;

// Whether the browsers' protected history files can be read, and where the
// user changes that.
class FullDiskAccessProbe
{
public:
    virtual ~FullDiskAccessProbe() = default;
    // Computed afresh on every call.
    virtual bool hasFullDiskAccess() = 0;
    // Opens, through opener, the place where the user grants that access;
    // nothing when there is nothing to change.
    virtual void openFullDiskAccessSettings(UrlOpener &opener) = 0;
};
