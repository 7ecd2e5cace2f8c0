#pragma once

// The uploaded files of one cloud server: written under its folder through directory
// descriptors that never follow a symbolic link, within a size cap per file, a quota of
// entries (files and folders) and bytes for the folder, and a reserve of free disk space that
// uploads never take (the databases need it: a full disk refuses uploads, never logins).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cloudsim {

struct UploadQuota {
    std::size_t maxFileBytes = 32u << 20;
    std::size_t maxFiles = 10000;  // files and folders together
    std::uint64_t maxBytes = std::uint64_t{1} << 30;
    std::uint64_t diskReserveBytes = 64u << 20;  // free space on the disk uploads leave alone
};

enum class StoreOutcome { kStored, kFileTooLarge, kQuotaFull, kDiskFull, kLink, kFailed };

// Marks a file being written; a name carrying it is never stored.
inline constexpr std::string_view kUploadTempMark = ".uploading.";

class UploadStore {
public:
    UploadStore(std::filesystem::path root, UploadQuota quota);

    // Stores bytes as folders.../name (components already checked: no empty, "." or "..");
    // the file lands whole, through a temporary file beside it.
    StoreOutcome Store(const std::vector<std::string>& components, std::string_view bytes);

    const UploadQuota& Quota() const { return quota_; }

    // Counts what is on the disk (temporary files a kill left included, then removed); log
    // gets a line for what was removed. Store counts on first use without it.
    void Recount(const std::function<void(const std::string&)>& log);

    // Entries and bytes now charged (tests compare them with the disk).
    std::pair<std::size_t, std::uint64_t> Charged();

private:
    void CountExisting(const std::function<void(const std::string&)>& log);

    std::filesystem::path root_;
    UploadQuota quota_;
    std::mutex mutex_;
    bool counted_ = false;
    std::size_t files_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace cloudsim
