#include "cloudsim/upload_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "cloudsim/credentials.h"

namespace cloudsim {
namespace fs = std::filesystem;
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr std::string_view kTempMark = kUploadTempMark;

}  // namespace

UploadStore::UploadStore(fs::path root, UploadQuota quota)
    : root_(std::move(root)), quota_(quota) {}

void UploadStore::Recount(const std::function<void(const std::string&)>& log) {
    std::lock_guard lock(mutex_);
    counted_ = false;
    files_ = 0;
    bytes_ = 0;
    CountExisting(log);
}

std::pair<std::size_t, std::uint64_t> UploadStore::Charged() {
    std::lock_guard lock(mutex_);
    CountExisting({});
    return {files_, bytes_};
}

void UploadStore::CountExisting(const std::function<void(const std::string&)>& log) {
    if (counted_) return;
    counted_ = true;
    std::error_code ec;
    std::vector<fs::path> leftovers;
    // Links are neither followed nor counted; temporary files count until they are gone.
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec)) continue;
        if (it->is_directory(ec)) {
            ++files_;
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        ++files_;
        bytes_ += it->file_size(ec);
        if (it->path().filename().string().find(kTempMark) != std::string::npos)
            leftovers.push_back(it->path());
    }
    for (const fs::path& file : leftovers) {
        const std::uint64_t size = fs::file_size(file, ec);
        if (ec || !fs::remove(file, ec)) continue;
        --files_;
        bytes_ -= std::min(bytes_, size);
        if (log) log("cloudsim: removed the unfinished upload " + file.string());
    }
}

StoreOutcome UploadStore::Store(const std::vector<std::string>& components,
                                std::string_view bytes) {
    if (bytes.size() > quota_.maxFileBytes) return StoreOutcome::kFileTooLarge;
    // The file and each folder the path still needs count, reserved before writing, so that
    // concurrent uploads cannot pass the quota together.
    std::size_t missingFolders = 0;
    {
        fs::path at = root_;
        std::error_code ec;
        for (std::size_t i = 0; i + 1 < components.size(); ++i) {
            at /= components[i];
            if (missingFolders > 0 || !fs::exists(fs::symlink_status(at, ec))) ++missingFolders;
        }
    }
    const std::size_t reserved = 1 + missingFolders;
    {
        std::lock_guard lock(mutex_);
        CountExisting({});
        if (files_ + reserved > quota_.maxFiles || bytes_ + bytes.size() > quota_.maxBytes)
            return StoreOutcome::kQuotaFull;
        struct statvfs disk {};
        if (::statvfs(root_.c_str(), &disk) == 0 &&
            static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize <
                quota_.diskReserveBytes + bytes.size())
            return StoreOutcome::kDiskFull;
        files_ += reserved;
        bytes_ += bytes.size();
    }
    std::size_t replacedFiles = 0;
    std::uint64_t replacedBytes = 0;
    // Folders this upload made, innermost last: removed again when it fails.
    std::vector<std::pair<int, std::string>> made;
    std::vector<Fd> parents;
    const StoreOutcome outcome = [&] {
        Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0) return errno == ELOOP ? StoreOutcome::kLink : StoreOutcome::kFailed;
        for (std::size_t i = 0; i + 1 < components.size(); ++i) {
            const char* name = components[i].c_str();
            if (::mkdirat(dir.get(), name, 0700) == 0)
                made.emplace_back(dir.get(), components[i]);
            else if (errno != EEXIST)
                return StoreOutcome::kFailed;
            Fd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0)
                return errno == ELOOP || errno == ENOTDIR ? StoreOutcome::kLink
                                                          : StoreOutcome::kFailed;
            parents.push_back(std::move(dir));
            dir = std::move(next);
        }
        const std::string& name = components.back();
        struct stat old {};
        if (::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(old.st_mode)) return StoreOutcome::kFailed;
            if (S_ISREG(old.st_mode)) {
                replacedFiles = 1;
                replacedBytes = static_cast<std::uint64_t>(old.st_size);
            }
        }
        // Each upload writes its own temporary file, so the file that lands is whole and is
        // the one whose sender is told it succeeded. A link in its place is replaced, never
        // written through.
        const std::string temp = name + std::string(kTempMark) + NewToken().substr(0, 12);
        Fd file(::openat(dir.get(), temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0) return StoreOutcome::kFailed;
        const bool written = WriteAll(file.get(), bytes);
        if (::close(file.release()) != 0 || !written ||
            ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
            ::unlinkat(dir.get(), temp.c_str(), 0);
            replacedFiles = 0;
            replacedBytes = 0;
            return StoreOutcome::kFailed;
        }
        return StoreOutcome::kStored;
    }();
    std::size_t keptFolders = made.size();
    if (outcome != StoreOutcome::kStored) {
        // Only folders left empty go (another upload may be filling one meanwhile).
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (::unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR) == 0) --keptFolders;
    }
    std::lock_guard lock(mutex_);
    // The folders made and kept are counted, whatever was reserved for them.
    files_ = files_ + keptFolders - missingFolders;
    if (outcome != StoreOutcome::kStored) {
        --files_;
        bytes_ -= bytes.size();
    } else {
        files_ -= replacedFiles;
        bytes_ -= std::min(bytes_, replacedBytes);
    }
    return outcome;
}

}  // namespace cloudsim
