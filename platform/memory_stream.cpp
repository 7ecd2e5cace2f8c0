/*
 * Keeps bytes in data_ with a read/write cursor in position_, which Read, Write and Seek all move.
 * Seek can put the cursor past the end. Read then returns 0, and the next Write zero-fills the
 * gap. LoadFromFile replaces the whole buffer and rewinds the cursor. SaveToFile writes every byte
 * whatever the cursor.
 */
#include "platform/memory_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace platform {

void MemoryStream::SetSize(std::int64_t size) {
    if (size < 0) size = 0;
    data_.resize(static_cast<std::size_t>(size));
    // Shrinking pulls the cursor back to the new end, while growing leaves it where it was.
    if (position_ > size) position_ = size;
}

void MemoryStream::Clear() {
    data_.clear();
    // clear keeps capacity, so shrink_to_fit asks for the memory to be released.
    data_.shrink_to_fit();
    position_ = 0;
}

std::int64_t MemoryStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || position_ >= Size()) return 0;
    // With size 10, position 8 and count 5, n is 2 and the cursor ends at 10.
    std::int64_t n = std::min(count, Size() - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t MemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    std::int64_t end = position_ + count;
    // resize zero-fills any gap: with size 4, position 6 and count 2, end is 8 and bytes 4 and 5
    // become 0.
    if (end > Size()) data_.resize(static_cast<std::size_t>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ = end;
    return count;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                        : origin == SeekOrigin::kCurrent ? position_
                                                         : Size();
    // Negative targets clamp to 0, but there is no upper clamp, so the position may exceed Size.
    position_ = std::max<std::int64_t>(0, base + offset);
    return position_;
}

void MemoryStream::LoadFromFile(const std::filesystem::path& path) {
    // A folder opens like a file here and would read as empty.
    std::error_code ec;
    // An error from the status query is left in ec and not thrown, so the open below reports it
    // instead.
    if (std::filesystem::is_directory(path, ec)) {
        throw std::system_error(EISDIR, std::generic_category(), path.string());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), path.string());
    std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), path.string());
    // data_ changes only after a successful read, so a throw keeps the old contents and position.
    data_ = std::move(data);
    position_ = 0;
}

void MemoryStream::SaveToFile(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::system_error(errno, std::generic_category(), path.string());
    out.write(reinterpret_cast<const char*>(data_.data()),
              static_cast<std::streamsize>(data_.size()));
    // close flushes buffered output, so write errors show up in the check below.
    out.close();
    if (!out) throw std::system_error(EIO, std::generic_category(), path.string());
}

}  // namespace platform
