/*
 * Reads the service settings file, keeps the settings in force for the process and builds the
 * service URLs from them. LoadSettings picks the first existing file among the program folder, the
 * user configuration folder and systemDir. LoadSettingsFile reads that file whole, and
 * ParseSettings validates it line by line, stopping at the first problem. ApplySettings pushes the
 * code page and parcel key into the lower libraries and then stores the settings under a mutex.
 * Settings returns a copy under the same mutex, and every URL function that takes no address reads
 * the host through it.
 */
#include "service/settings.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/codepage.h"
#include "service/text.h"
#include "transfer/nxparcel.h"

namespace service {
namespace {

// Reachable only from this file, where Settings and ApplySettings are the only code touching
// gSettings, each under this mutex.
std::mutex gSettingsMutex;
ServiceSettings gSettings;

// Accepts letters, digits, dots and hyphens up to 253 characters, so a dotted IPv4 address passes,
// anything containing ':' or '_' does not, and an empty value fails.
bool IsHostName(const std::string& s) {
    if (s.empty() || s.size() > 253) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool IsDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Asks the parcel library itself, on a throw-away parcel, so the rule lives in one place and the
// process-wide default key is not touched while a file is only being read.
bool ParcelTakesKey(const std::string& key) {
    nx::TNXParcel probe;
    probe.SetEncryptKey(key);
    return probe.EncryptKey() == key;
}

std::string ServiceUrl(const std::string& address, const char* path) {
    return "http://" + address + ":1880/" + path;
}

}  // namespace

SettingsResult LoadSettingsFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        SettingsResult result;
        result.settings.source = path;
        // An unopenable file is an error without a line number; the settings carry only source.
        result.error = path.string() + ": cannot be read";
        return result;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return ParseSettings(text, path);
}

SettingsResult ParseSettings(std::string_view text, const std::filesystem::path& path) {
    SettingsResult result;
    result.settings.source = path;
    std::istringstream in{std::string(text)};
    auto fail = [&](int line, const std::string& what) {
        // For example "qvreg.ini:3: ServicePhoneNo must be digits"; ok stays false, and the
        // settings filled so far come back with the error.
        result.error = path.string() + ":" + std::to_string(line) + ": " + what;
        return result;
    };
    std::string section;
    std::map<std::string, int> seen;
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        if (lineNo == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail(lineNo, "malformed section header");
            section = Trim(line.substr(1, line.size() - 2));
            // Any header other than [Service] fails, and a setting before any header fails below
            // because section is still empty.
            if (section != "Service") return fail(lineNo, "unknown section [" + section + "]");
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) return fail(lineNo, "expected KEY=VALUE");
        if (section != "Service") return fail(lineNo, "setting outside the [Service] section");
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // Keys compare case-sensitively, and a second assignment is refused even when it repeats
        // the same value.
        if (seen.count(key)) return fail(lineNo, key + " is set twice");
        seen[key] = lineNo;
        ServiceSettings& s = result.settings;
        if (key == "ServiceHost") {
            if (!IsHostName(value))
                return fail(lineNo, "ServiceHost must be a host name or IP address");
            s.serviceHost = value;
        } else if (key == "ServicePhoneNo") {
            if (!value.empty() && !IsDigits(value))
                return fail(lineNo, "ServicePhoneNo must be digits");
            s.servicePhoneNo = value;
        } else if (key == "ResetPassword") {
            if (!value.empty() && (value.size() != 4 || !IsDigits(value))) {
                return fail(lineNo, "ResetPassword must be four digits");
            }
            s.resetPassword = value;
        } else if (key == "ParcelKey") {
            if (!ParcelTakesKey(value)) {
                return fail(lineNo, "ParcelKey must hold 1 to 56 characters");
            }
            s.parcelKey = value;
        } else if (key == "AnsiCodePage") {
            // IsDigits runs first and the length is capped at five digits, so std::stoi neither
            // throws nor overflows before the code-page lookup.
            if (!IsDigits(value) || value.size() > 5 ||
                !platform::IsKnownCodePage(std::stoi(value))) {
                return fail(lineNo, "AnsiCodePage must be a code page this system can convert");
            }
            s.ansiCodePage = std::stoi(value);
        } else if (key == "BulkTimeoutSec") {
            // Five digits at most: "000600" is refused for its length even though it means 600,
            // and "0" fails the lower bound.
            if (!IsDigits(value) || value.size() > 5 || std::stoi(value) < 1 ||
                std::stoi(value) > 86400) {
                return fail(lineNo, "BulkTimeoutSec must be 1 to 86400 seconds");
            }
            s.bulkTimeoutSec = std::stoi(value);
        } else if (key == "JournalRetentionDays") {
            if (!IsDigits(value) || value.size() > 5) {
                return fail(lineNo, "JournalRetentionDays must be 0 to 99999 days");
            }
            // Any value of up to five digits is taken, 0 included.
            s.journalRetentionDays = std::stoi(value);
        } else {
            return fail(lineNo, "unknown setting " + key);
        }
    }
    result.ok = true;
    return result;
}

SettingsResult LoadSettings(const std::filesystem::path& programDir,
                            const std::filesystem::path& systemDir) {
    std::error_code ec;
    std::filesystem::path beside = programDir / kSettingsFileName;
    // exists with an error code gives false on failure, so a folder that cannot be checked is
    // passed over instead of raising an exception.
    if (std::filesystem::exists(beside, ec)) return LoadSettingsFile(beside);
    std::filesystem::path configDir;
    // An empty XDG_CONFIG_HOME counts as unset and falls back to HOME/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        configDir = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        configDir = std::filesystem::path(home) / ".config";
    }
    if (!configDir.empty()) {
        std::filesystem::path user = configDir / "qvreg" / kSettingsFileName;
        if (std::filesystem::exists(user, ec)) return LoadSettingsFile(user);
    }
    if (!systemDir.empty()) {
        std::filesystem::path system = systemDir / kSettingsFileName;
        if (std::filesystem::exists(system, ec)) return LoadSettingsFile(system);
    }
    // Finding no file anywhere is a success with the built-in defaults and an empty source.
    SettingsResult defaults;
    defaults.ok = true;
    return defaults;
}

ServiceSettings Settings() {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    // Returns a copy taken under the lock, so a caller never sees an assignment from ApplySettings
    // half done.
    return gSettings;
}

void ApplySettings(const ServiceSettings& settings) {
    platform::SetSystemAnsiCodePage(settings.ansiCodePage);
    // Captured on the first call, before that call replaces the library default, so an empty
    // parcelKey in any later call restores the shipped key.
    static const std::string shippedParcelKey = nx::DefaultEncryptKey();
    nx::SetDefaultEncryptKey(settings.parcelKey.empty() ? shippedParcelKey : settings.parcelKey);
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gSettings = settings;
}

std::string RegistrationServiceUrl() {
    return ServiceUrl(Settings().serviceHost, "qvRegApi.asq");
}
std::string DataServiceUrl() {
    return ServiceUrl(Settings().serviceHost, "qvSellGetDataApi.asq");
}
std::string CloudRegistrationUrl(const std::string& address) {
    return ServiceUrl(address, "qvRegApi.asq");
}
std::string CloudDataUrl(const std::string& address) {
    return ServiceUrl(address, "qvSellGetDataApi.asq");
}
std::string StoreServiceUrl(const std::string& address) {
    return ServiceUrl(address, "qvSellMangerApi.asq");
}
std::string UploadServiceUrl(const std::string& address) {
    return ServiceUrl(address, "upfile.asq");
}

}  // namespace service
