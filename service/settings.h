#pragma once

// Service settings: where the central host is, the operator's phone number, the store
// administrator reset password, the parcel key and the ANSI code page. They come from
// qvreg.ini beside the program, else from the user's configuration folder, else defaults.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace service {

inline constexpr const char* kClientFrom = "电脑端";
inline constexpr const char* kClientVersion = "20200829";
inline constexpr const char* kSettingsFileName = "qvreg.ini";
inline constexpr const char* kSystemSettingsDir = "/etc/qvreg";

struct ServiceSettings {
    std::string serviceHost = "127.0.0.1";
    std::string servicePhoneNo;  // none until configured: matches no account
    std::string resetPassword;   // none until configured: the reset refuses
    std::string parcelKey;       // empty: the parcel library's shipped key
    int ansiCodePage = 936;
    int bulkTimeoutSec = 600;        // the whole data-set fetch or upload
    int journalRetentionDays = 400;  // older journal entries are removed at start; 0 keeps all
    // The largest reply body, and the largest data packet it unpacks to. Not read from the
    // file: the bound the program is built for, set lower only by tests and tools.
    std::int64_t maxReplyBytes = std::int64_t{1} << 30;
    std::filesystem::path source;  // the file read; empty when only defaults apply
};

struct SettingsResult {
    bool ok = false;
    std::string error;  // what is wrong, naming the file and line
    ServiceSettings settings;
};

// Reads one settings file; every problem is reported, none ignored.
SettingsResult LoadSettingsFile(const std::filesystem::path& path);
// The same from the file's text; path only names it in the messages.
SettingsResult ParseSettings(std::string_view text, const std::filesystem::path& path);

// Looks for qvreg.ini in programDir, then in $XDG_CONFIG_HOME/qvreg (or ~/.config/qvreg), then
// in systemDir (the installed program's /etc/qvreg); defaults when none exists.
SettingsResult LoadSettings(const std::filesystem::path& programDir,
                            const std::filesystem::path& systemDir = kSystemSettingsDir);

// The settings in force for the process, and their installation (which also sets the
// ANSI code page and the parcel key of the libraries below).
ServiceSettings Settings();
void ApplySettings(const ServiceSettings& settings);

// Service addresses, all plain HTTP on port 1880.
std::string RegistrationServiceUrl();  // central registration service
std::string DataServiceUrl();          // central data service
std::string CloudRegistrationUrl(const std::string& address);
std::string CloudDataUrl(const std::string& address);
std::string StoreServiceUrl(const std::string& address);
std::string UploadServiceUrl(const std::string& address);

}  // namespace service
