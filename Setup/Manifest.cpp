/*
 * Records what an installation copied so that an uninstall removes only that. copyTree copies a
 * source tree through temporary files and collects each file and each newly made folder. write
 * stores that list in the target folder, read parses it back, and deleteInstalled removes the
 * listed files, then the emptied folders, then the manifest. Names from the manifest must stay
 * inside the folder and are reached without passing through a symbolic link.
 */
#include "Setup/Manifest.h"

#include "base/TextNumbers.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Manifest {

namespace {

const QByteArray kHeader = "# Brevant installation manifest 1";

fs::path toPath(const QString& path) {
    return fs::path(path.toStdString());
}
QString fromPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// One entry per line, its name escaped (escapedLine).
// An entry stays inside the folder: relative, no empty, "." or ".." part.
bool insideFolder(const QString& name) {
    // E.g. "a/b" passes, while "/a", "a//b" and "a/../b" fail.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// Every folder between `root` and `path` is a real folder, not a link to somewhere else.
bool reachedWithoutLinks(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    // Tests only the parents of the last part: for "a/b/c" it checks root/a and root/a/b, and
    // since symlink_status does not follow links, a link there fails. A one-part name tests
    // nothing and passes.
    for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
        at /= *part;
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(at, ec)))
            return false;
    }
    return true;
}

} // namespace

bool write(const QString& folder, const Entries& entries) {
    // QSaveFile replaces the manifest only on commit, so a failed write keeps the previous one.
    QSaveFile file(folder + QLatin1Char('/') + QLatin1String(kFileName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = kHeader + '\n';
    for (const QString& f : entries.folders)
        text += "D " + escapedLine(f) + '\n';
    for (const QString& f : entries.files)
        text += "F " + escapedLine(f) + '\n';
    file.write(text);
    return file.commit();
}

ReadResult read(const QString& folder, Entries& entries) {
    entries = {};
    QFile file(folder + QLatin1Char('/') + QLatin1String(kFileName));
    if (!file.exists())
        return ReadResult::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult::Invalid;
    QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty() || lines.takeFirst() != kHeader)
        return ReadResult::Invalid;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        QString name;
        // A line is a tag letter, a blank and a non-empty escaped name; a single bad line makes
        // the whole manifest Invalid.
        if (line.size() < 3 || line[1] != ' ' || !unescapedLine(line.mid(2), name) ||
            !insideFolder(name))
            return ReadResult::Invalid;
        if (line[0] == 'F')
            entries.files << name;
        else if (line[0] == 'D')
            entries.folders << name;
        else
            return ReadResult::Invalid;
    }
    return ReadResult::Ok;
}

DeleteResult deleteInstalled(const QString& folder) {
    Entries entries;
    switch (read(folder, entries)) {
    case ReadResult::Missing:
        return DeleteResult::NoManifest;
    case ReadResult::Invalid:
        return DeleteResult::Failed;
    case ReadResult::Ok:
        break;
    }
    const fs::path root = toPath(folder);
    bool ok = true;
    for (const QString& name : entries.files) {
        const fs::path relative = toPath(name);
        if (!reachedWithoutLinks(root, relative))
            continue;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(root / relative, ec);
        // Entries already gone, or now folders, are skipped rather than counted as failures; a
        // link is removed itself, since symlink_status does not follow it.
        if (!fs::exists(status) || fs::is_directory(status))
            continue;
        if (!fs::remove(root / relative, ec))
            ok = false;
    }
    // Deepest first, so that a folder's subfolders are gone before it is tried.
    QStringList folders = entries.folders;
    // E.g. "x/y" (one slash) sorts before "x". Folders that still hold anything stay, and failing
    // to remove one does not change the result.
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString& name : folders) {
        const fs::path relative = toPath(name);
        std::error_code ec;
        if (reachedWithoutLinks(root, relative) &&
            fs::is_directory(fs::symlink_status(root / relative, ec)) &&
            fs::is_empty(root / relative, ec))
            fs::remove(root / relative, ec);
    }
    // The manifest stays when any file removal failed, so a later uninstall can try again.
    if (!ok)
        return DeleteResult::Failed;
    std::error_code ec;
    fs::remove(root / kFileName, ec);
    return ec ? DeleteResult::Failed : DeleteResult::Deleted;
}

bool copyTree(const QString& source, const QString& target, Entries& made) {
    const fs::path from = toPath(source);
    const fs::path to = toPath(target);
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        return false;
    // Sorted, so that the order of the manifest does not depend on the file system.
    std::vector<fs::directory_entry> items;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::end(it);
         it.increment(ec))
        items.push_back(*it);
    if (ec)
        return false;
    // A parent path sorts before the paths inside it, so each folder is created before its
    // contents are copied.
    std::sort(items.begin(), items.end());
    for (const fs::directory_entry& item : items) {
        const fs::path relative = item.path().lexically_relative(from);
        const fs::path destination = to / relative;
        if (!reachedWithoutLinks(to, relative))
            return false;
        if (item.is_directory(ec)) {
            const fs::file_status status = fs::symlink_status(destination, ec);
            // A folder that already exists is reused and not recorded, so uninstalling leaves it
            // in place.
            if (fs::is_directory(status))
                continue;
            if (fs::exists(status) || !fs::create_directory(destination, ec))
                return false;
            made.folders << fromPath(relative);
            continue;
        }
        // A manifest file in the source is skipped so it cannot replace this installation's own.
        if (relative == fs::path(kFileName))
            continue;
        fs::path temporary = destination;
        // A hidden temporary name beside the destination, renamed over it only after the copy and
        // its permissions succeed, so the destination is replaced in one step.
        temporary.replace_filename("." + destination.filename().string() + ".brevant-new");
        const fs::perms mode = item.status(ec).permissions();
        // copy_file with default options fails when the target exists, so a leftover temporary is
        // removed first.
        fs::remove(temporary, ec);
        bool copied = !ec && fs::copy_file(item.path(), temporary, ec);
        if (copied)
            fs::permissions(temporary, mode, ec);
        if (copied && !ec)
            fs::rename(temporary, destination, ec);
        // On any failure copying stops and returns false, while made keeps the entries created so
        // far.
        if (!copied || ec) {
            fs::remove(temporary, ec);
            return false;
        }
        made.files << fromPath(relative);
    }
    return true;
}

} // namespace Manifest
