#pragma once

#include <QString>

// What the installer and the uninstaller take from the process's environment, gathered in one
// value so that the procedures and their tests run against any folders.
struct SetupEnvironment {
    QString home;          // $HOME; empty when unset
    QString xdgConfigHome; // $XDG_CONFIG_HOME; empty when unset or not absolute
    QString xdgDataHome;   // $XDG_DATA_HOME; empty when unset or not absolute
    QString portsFolder;   // where Brevant links its virtual ports
    bool root = false;     // the effective user is root
    // Where an installation by root puts what every user shares (its menu entries): the
    // first folder of $XDG_DATA_DIRS, else /usr/local/share.
    QString systemDataFolder = QStringLiteral("/usr/local/share");

    static SetupEnvironment fromProcess();

    // $XDG_CONFIG_HOME, else ~/.config; empty when neither gives an absolute folder.
    QString configHome() const;
    // $XDG_DATA_HOME, else ~/.local/share; empty when neither gives an absolute folder.
    QString dataHome() const;
};
