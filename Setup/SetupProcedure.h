#pragma once

#include "Setup/SetupEnvironment.h"

#include <QString>
#include <functional>

// Receives each piece of the log as the procedure makes it: a step's title ("... " at its
// end), then "Done\n" or a text that begins with "Failure!".
using LogSink = std::function<void(const QString&)>;

// The options the installer's dialogs (or its command line) hand to the procedure.
struct InstallParams {
    QString installFolder; // absolute
    int osCode = 0;
    bool is32Bit = false;
    bool vspEdition = true;
};

// Where the procedures work: the environment's folders and the medium the installer runs
// from (the folder that holds Common/, VSP/ and Standard/).
struct SetupContext {
    SetupEnvironment env;
    QString sourceFolder;
};

namespace setuptext {
inline constexpr const char* kDone = "Done\n";
inline constexpr const char* kDeletingOldFiles = "Deleting old files... ";
inline constexpr const char* kDeletingStartMenu = "Deleting applications menu entries... ";
inline constexpr const char* kRemoveManually =
    "Failure! Please remove files manually, then try again!\n";
inline constexpr const char* kNothingDeleted =
    "Done (no manifest of an earlier installation in this folder: nothing deleted)\n";
inline constexpr const char* kNoFolderChosen = "No installation folder choosen!";
inline constexpr const char* kCannotFindFolder = "Cannot find installation folder!";
} // namespace setuptext

// The four lines the progress log begins with.
QString installHeader(const InstallParams& params);

// Prepares the confirmed installation folder: creates it (one level) when it does not exist
// and checks that the installer can write into it. Returns the message to show, or an empty
// text when the folder is ready.
QString prepareInstallFolder(const QString& folder);

// The folder as the procedures use it: absolute and without "." and ".." parts.
QString absoluteFolder(const QString& typed);

// Installs into params.installFolder and logs every step; true on success.
bool installProcedure(const InstallParams& params, const SetupContext& context, const LogSink& log);

// The steps the installer and the uninstaller share: delete what the folder's manifest lists,
// and the product's Start-menu folder. Each logs its line and returns false on failure.
bool deleteOldFiles(const QString& installFolder, const LogSink& log);
bool deleteStartMenuEntries(const QString& startMenuFolder, const LogSink& log);
