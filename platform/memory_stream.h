#pragma once

// A growable in-memory byte stream with the semantics the transfer library relies on: the
// position may lie beyond the end (a write there first fills the gap with zero bytes),
// growing keeps the content, and shrinking below the position moves the position to the end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform {

enum class SeekOrigin { kBeginning, kCurrent, kEnd };

class MemoryStream {
public:
    MemoryStream() = default;

    std::int64_t Position() const { return position_; }
    void SetPosition(std::int64_t position) { Seek(position, SeekOrigin::kBeginning); }
    std::int64_t Size() const { return static_cast<std::int64_t>(data_.size()); }
    // Resizes, keeping the content; new bytes are zero.
    void SetSize(std::int64_t size);
    void Clear();
    // Room for capacity bytes without another allocation, for a writer that knows its bound.
    void Reserve(std::int64_t capacity) { data_.reserve(static_cast<std::size_t>(capacity)); }
    std::int64_t Capacity() const { return static_cast<std::int64_t>(data_.capacity()); }

    std::uint8_t* Memory() { return data_.data(); }
    const std::uint8_t* Memory() const { return data_.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return data_; }

    // Reads up to count bytes at the position; returns the number read.
    std::int64_t Read(void* buffer, std::int64_t count);
    // Writes count bytes at the position, growing the stream as needed; returns count.
    std::int64_t Write(const void* buffer, std::int64_t count);
    // Moves the position; a negative result is clamped to 0. Returns the new position.
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin);

    // Replace the content with a file's bytes (position 0) / write the whole content to a
    // file. Both raise std::system_error when the file cannot be read or written.
    void LoadFromFile(const std::filesystem::path& path);
    void SaveToFile(const std::filesystem::path& path) const;

private:
    std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
};

}  // namespace platform
