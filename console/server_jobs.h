#pragma once

// The widget-free half of the internal tools' jobs: which rows a job acts on, the files of a
// local folder, the paths and requests built from them and the lines written to the log.

#include <optional>
#include <string>
#include <vector>

namespace console {

// Every log entry ends with this line.
inline constexpr char kLogSeparator[] = "*****************************************";
// An upload job's entry for a server that lacks its address, local folder or server folder.
inline constexpr char kMissingValueText[] = "有参数为空";

// The rows a job acts on, in order: all of them with allServers, else currentRow alone;
// nothing without rows or without a current row.
std::vector<int> TargetRows(int rowCount, int currentRow, bool allServers);

// The names of the files directly in folder, in the order the file system lists them;
// subfolders (and links to them) are left out. Empty when folder is missing or unreadable.
std::vector<std::string> FolderFileNames(const std::string& folder);

// Where a file of the local folder is read from: this system's separator.
std::string LocalFilePath(const std::string& folder, const std::string& name);
// Where the server stores it: the servers are Windows machines, so the backslash goes on the
// wire whatever the local system uses.
std::string ServerFilePath(const std::string& serverFolder, const std::string& name);

// The request object of the update-flag reset: {"DB_VAR":"0"}.
std::string FlagResetJson();
// The reply's "msg", trimmed ("" when it has none); nullopt when reply is not JSON at all.
std::optional<std::string> ReplyMessage(const std::string& reply);

std::string FlagResetLine(const std::string& address, const std::string& msg);
std::string UploadLine(const std::string& address, const std::string& localFile,
                       const std::string& reply);

// Where a job is: "服务器 k/n", with "，文件 i/m" while files are sent (all 1-based).
std::string JobPosition(int server, int servers, int file = 0, int files = 0);
// The entry written when the user stopped a job at address, position as JobPosition gives.
std::string StoppedLine(const std::string& address, const std::string& position);

}  // namespace console
