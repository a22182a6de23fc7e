#pragma once

#include "core/ports/LoginItem.h"

#include <QString>

// Launch at login as the freedesktop autostart entry
// $XDG_CONFIG_HOME/autostart/<DesktopIdentity::entryName()>. Enabled while the
// entry exists and is not Hidden=true (the desktop's own way of switching
// an entry off). The entry is written atomically.
class XdgAutostartLoginItem : public LoginItem
{
public:
    // The running executable and the XDG config folder when left empty.
    explicit XdgAutostartLoginItem(QString executable = {}, QString configDir = {});

    bool isEnabled() override;
    bool setEnabled(bool enabled, QString &errorDescription) override;

    QString entryPath() const;
    // The entry's text for the executable.
    static QByteArray entryText(const QString &executable);
    // One Exec argument, quoted and escaped as desktop entries require.
    static QString execArgument(const QString &argument);

private:
    QString m_executable;
    QString m_configDir;
};
