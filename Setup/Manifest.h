#pragma once

#include <QString>
#include <QStringList>

// The list of what an installation put into its folder, kept in that folder. The delete steps
// of the installer and the uninstaller remove exactly these files and, when empty, these
// folders; whatever else lies there (the user's parameter files, logs, recordings) stays.
namespace Manifest {

inline constexpr const char* kFileName = "Brevant.manifest";

// Paths relative to the installation folder, with "/" between their parts.
struct Entries {
    QStringList files;
    QStringList folders;
};

// Writes the manifest of `entries` into `folder` (replacing an earlier one through a rename).
bool write(const QString& folder, const Entries& entries);

enum class ReadResult { Ok, Missing, Invalid };
// Reads the manifest of `folder`. Invalid: unreadable, not a manifest, or an entry that would
// leave the folder (absolute, "..", ".", empty).
ReadResult read(const QString& folder, Entries& entries);

enum class DeleteResult {
    Deleted,    // every listed file is gone (also those that were gone before), and the manifest
    NoManifest, // the folder has no manifest: nothing was deleted
    Failed      // the manifest is invalid or a listed file could not be removed
};
// Removes what the manifest of `folder` lists, then the manifest itself. A listed path that
// is now a folder, or that lies behind a symbolic link, is left alone; listed folders go only
// when empty.
DeleteResult deleteInstalled(const QString& folder);

// Copies every file under `source` into `target` (each file through a temporary name and a
// rename, so that a running program is replaced rather than written into) and adds what it
// copied and every folder it made to `made`. Stops at the first failure.
bool copyTree(const QString& source, const QString& target, Entries& made);

} // namespace Manifest
