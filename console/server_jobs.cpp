/*
 * Helpers for the internal tools' server jobs that use no widgets. They pick the grid rows a job
 * acts on, list a local folder's files and join them into local and server paths. They also build
 * the flag-reset request body, read the message out of a service reply and format the log lines.
 * Each function only returns values, so the caller decides what to send and what to write to its
 * log.
 */
#include "console/server_jobs.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "service/json_text.h"
#include "service/text.h"

namespace console {

std::vector<int> TargetRows(int rowCount, int currentRow, bool allServers) {
    std::vector<int> rows;
    // A zero or negative count returns here before either branch, so allServers never loops over a
    // negative range.
    if (rowCount <= 0) return rows;
    if (allServers) {
        for (int r = 0; r < rowCount; ++r)
            rows.push_back(r);
    } else if (currentRow >= 0 && currentRow < rowCount) {
        // An out-of-range currentRow gives an empty list rather than a bad index: -1, or 5 when
        // rowCount is 5.
        rows.push_back(currentRow);
    }
    return rows;
}

std::vector<std::string> FolderFileNames(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload reports a missing or unreadable folder instead of throwing, and a
    // set ec makes the loop below run zero times.
    fs::directory_iterator it(fs::path(folder), ec);
    // A folder that cannot be listed has nothing to send, as an empty one.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // The type error is dropped: an entry whose type cannot be read counts as not a directory
        // and is listed.
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        // Only the bare file name is kept. A listing error raised by increment(ec) ends the loop
        // with the names gathered so far.
        names.push_back(it->path().filename().string());
    }
    return names;
}

std::string LocalFilePath(const std::string& folder, const std::string& name) {
    // A plain join: "C:/sql" and "a.sql" give "C:/sql/a.sql". A folder that already ends in a
    // slash gets a second one.
    return folder + "/" + name;
}

std::string ServerFilePath(const std::string& serverFolder, const std::string& name) {
    // "D:\db" and "a.sql" give "D:\db\a.sql".
    return serverFolder + "\\" + name;
}

std::string FlagResetJson() {
    // The value is the string "0", not the number 0.
    return service::JsonObjectWriter(service::JsonEscape::kPlain).Add("DB_VAR", "0").Text();
}

std::optional<std::string> ReplyMessage(const std::string& reply) {
    nlohmann::json parsed;
    const service::JsonParse read = service::ParseJsonReply(reply, parsed);
    // A reply nested past the parser's depth limit gets its error text as the message, so it
    // reaches the log instead of counting as not JSON.
    if (read == service::JsonParse::kTooDeep) return service::JsonReplyError(read, "");
    if (read != service::JsonParse::kOk) return std::nullopt;
    // Any reply that parses yields a string here, trimmed of surrounding whitespace.
    return service::Trim(service::JsonMemberText(parsed, "msg"));
}

std::string FlagResetLine(const std::string& address, const std::string& msg) {
    return address + " ：" + msg;
}

std::string UploadLine(const std::string& address, const std::string& localFile,
                       const std::string& reply) {
    return address + " 上传：" + localFile + "，返回：" + reply;
}

std::string JobPosition(int server, int servers, int file, int files) {
    std::string text = "服务器 " + std::to_string(server) + "/" + std::to_string(servers);
    // With files at 0 the file part is left off: JobPosition(2, 5) gives "服务器 2/5", and
    // JobPosition(2, 5, 3, 10) adds "，文件 3/10".
    if (files > 0) text += "，文件 " + std::to_string(file) + "/" + std::to_string(files);
    return text;
}

std::string StoppedLine(const std::string& address, const std::string& position) {
    return "操作已取消，停在 " + address + "（" + position + "）";
}

}  // namespace console
