#pragma once

// The uploaded files of one cloud server: written under its folder through directory
// descriptors that never follow a symbolic link, within a size cap per file and a quota of
// files and bytes for the folder.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cloudsim {

struct UploadQuota {
    std::size_t maxFileBytes = 32u << 20;
    std::size_t maxFiles = 10000;
    std::uint64_t maxBytes = std::uint64_t{1} << 30;
};

enum class StoreOutcome { kStored, kFileTooLarge, kQuotaFull, kLink, kFailed };

class UploadStore {
public:
    UploadStore(std::filesystem::path root, UploadQuota quota);

    // Stores bytes as folders.../name (components already checked: no empty, "." or "..");
    // the file lands whole, through a temporary file beside it.
    StoreOutcome Store(const std::vector<std::string>& components, std::string_view bytes);

    const UploadQuota& Quota() const { return quota_; }

private:
    // Counts the files already there, once.
    void CountExisting();

    std::filesystem::path root_;
    UploadQuota quota_;
    std::mutex mutex_;
    bool counted_ = false;
    std::size_t files_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace cloudsim
