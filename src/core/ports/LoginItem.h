#pragma once

#include <QString>

// The application's own entry among the programs the desktop starts at login.
class LoginItem
{
public:
    virtual ~LoginItem() = default;

    // Registered and active; an entry the user switched off counts as not.
    virtual bool isEnabled() = 0;
    // Registers (true) or removes (false) the entry. On failure returns false
    // and puts a description of the reason in errorDescription.
    virtual bool setEnabled(bool enabled, QString &errorDescription) = 0;
};
