#pragma once

#include "Setup/SetupEnvironment.h"

#include <QString>
#include <optional>

// The values the installer and the uninstaller share between runs, kept in
// <config home>/Brevant/install.ini: the folder of the last successful installation. The
// uninstaller never removes it, so a later installation proposes the same folder again.
class InstallStore {
public:
    explicit InstallStore(SetupEnvironment env) : m_env(std::move(env)) {}

    // The path of install.ini; empty when no config folder can be found.
    QString iniPath() const;

    // The stored installation folder. Missing when the file or the value is missing, or the
    // value is longer than a path can be (PATH_MAX bytes including the terminator).
    std::optional<QString> readInstallPath() const;
    // The folder the options dialogs propose: the stored one (up to a NUL character), else
    // <data home>/Brevant for a user and /opt/Brevant for root.
    QString defaultInstallFolder() const;
    // Stores the installation folder. A failure is not reported: the installation stands.
    void writeInstallPath(const QString& folder) const;

    // The product's folder of the applications menu: <data home>/applications/Brevant for a
    // user; for root, whose installation serves every user, <system data folder>/
    // applications/Brevant (/usr/local/share/applications/Brevant). When a user's
    // $XDG_DATA_HOME and $HOME give no folder, the text is empty and errorCode is ENOENT.
    struct StartMenu {
        QString folder;
        int errorCode = 0;
    };
    StartMenu readStartMenuFolder() const;

private:
    SetupEnvironment m_env;
};
