/*
 * Remembers, for each FolderUse, the folder a file dialog last used, under a key of its own in the
 * persistent State() store. Reads check that the folder still exists and fall back to the home
 * folder, so a dialog never opens in a folder that is gone.
 */
#include "app/last_folders.h"

#include <QDir>
#include <QFileInfo>

#include "app/state_store.h"

namespace app {
namespace {

QString Key(FolderUse use) {
    switch (use) {
        case FolderUse::kExport:
            return QStringLiteral("Folders/Export");
        case FolderUse::kImport:
            return QStringLiteral("Folders/Import");
        case FolderUse::kUploadSql:
            return QStringLiteral("Folders/UploadSql");
        case FolderUse::kUploadPlugins:
            return QStringLiteral("Folders/UploadPlugins");
    }
    // Reached only by a value outside the enum.
    return {};
}

}  // namespace

QString RememberedFolder(FolderUse use) {
    const QString folder = State().value(Key(use)).toString();
    // A key never written and a folder since removed both read as "".
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

QString LastFolder(FolderUse use) {
    const QString folder = RememberedFolder(use);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

QString InLastFolder(FolderUse use, const QString& fileName) {
    return QDir(LastFolder(use)).filePath(fileName);
}

void RememberFolderOf(FolderUse use, const QString& path) {
    // An empty path leaves the remembered folder as it was.
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    // A path that does not exist is not a directory, so it is treated as a file and its parent is
    // stored; a relative path is made absolute against the working directory first.
    State().setValue(Key(use), info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

}  // namespace app
