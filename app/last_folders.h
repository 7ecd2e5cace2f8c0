#pragma once

// The folders last used to export to, import from and upload from, remembered between runs, so
// that each file dialog opens where the user was the time before.

#include <QString>

namespace app {

// The internal tools' two upload folders are remembered apart.
enum class FolderUse { kExport, kImport, kUploadSql, kUploadPlugins };

// The folder last used for use, "" when none was or it is gone.
QString RememberedFolder(FolderUse use);
// The folder last used for use; the home folder otherwise.
QString LastFolder(FolderUse use);
// fileName in LastFolder(use): what a save dialog suggests.
QString InLastFolder(FolderUse use, const QString& fileName);
// Remembers the folder holding path (a file), or path itself when it is a folder.
void RememberFolderOf(FolderUse use, const QString& path);

}  // namespace app
