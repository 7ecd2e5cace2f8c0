// The parcel image: saving it from the block and loading it straight back into the block.

#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "platform/codepage.h"
#include "transfer/nxlzo.h"
#include "transfer/nxparcel.h"
#include "transfer/nxparcel_internal.h"

namespace nx {
namespace {

// Failure text of the compressed forms: the exception's class name, "-" and its message.
std::string DescribeException(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) {
        return std::string(own->ClassName()) + "-" + own->what();
    }
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "EOutOfMemory-Out of memory";
    return std::string("Exception-") + e.what();
}

// The uncompressed length of a block, refused when no block of that size could hold it: no
// instruction yields more than 255 bytes per block byte.
std::size_t PlausibleStoredLength(const std::uint8_t* block, std::size_t blockLength) {
    const std::size_t n = LzoStoredLength(block, blockLength);
    if (n / 256 > blockLength) {
        throw ELzoError("LZO block: stored length is impossible for the block's size");
    }
    return n;
}

}  // namespace

// ---- saving ----

bool TNXParcel::SaveToStream(platform::MemoryStream& aStream) const {
    // Sized once and written over, keeping the stream's memory: saving again into the same
    // stream then costs one copy, not an allocation, a zero fill and a copy.
    const std::int64_t body =
        fGoodsCount > 0 ? std::int64_t{kGoodsEntrySize} * fGoodsCount + fParcelSize : 0;
    aStream.SetSize(kParcelHeaderSize + body);
    aStream.SetPosition(0);
    std::uint8_t header[kParcelHeaderSize];
    StoreImageHeader(header, fGoodsCount, CodePage, fParcelSize);
    aStream.Write(header, sizeof header);
    if (fGoodsCount > 0) {
        aStream.Write(ParcelAddr + kParcelDataStart - kGoodsEntrySize * fGoodsCount, body);
    }
    return true;
}

bool TNXParcel::SaveToMemory(void* aPtr) const {
    if (aPtr == nullptr) return false;
    auto* out = static_cast<std::uint8_t*>(aPtr);
    StoreImageHeader(out, fGoodsCount, CodePage, fParcelSize);
    if (fGoodsCount > 0) {
        std::memcpy(out + kParcelHeaderSize,
                    ParcelAddr + kParcelDataStart - kGoodsEntrySize * fGoodsCount,
                    static_cast<std::size_t>(kGoodsEntrySize * fGoodsCount + fParcelSize));
    }
    return true;
}

bool TNXParcel::SaveToBytes(std::vector<std::uint8_t>& Bytes) {
    try {
        const std::uint8_t* image = GetDataAddress();
        if (image == nullptr) return false;
        Bytes.assign(image, image + DataLength);
        return true;
    } catch (...) {
        return false;
    }
}

bool TNXParcel::SaveToBytesWithLength(std::vector<std::uint8_t>& Bytes) {
    try {
        const std::uint8_t* image = GetDataAddress2();
        if (image == nullptr) return false;
        Bytes.assign(image, image + DataLength);
        return true;
    } catch (...) {
        return false;
    }
}

bool TNXParcel::SaveToFile(const std::filesystem::path& aFile) const {
    try {
        platform::MemoryStream image;
        SaveToStream(image);
        image.SaveToFile(aFile);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- loading ----

void TNXParcel::Refuse(bool report, std::string message) {
    if (report) LastError = std::move(message);
    Clear();
}

bool TNXParcel::ImageIsConsistent() const {
    // Each goods starts where the previous one ends, and together they fill the data area.
    std::int64_t next = 0;
    for (std::int32_t i = 0; i < fGoodsCount; ++i) {
        const std::uint8_t* p = SlotAddress(i);
        const std::int32_t offset = LoadInt32(p + 32);
        const std::int32_t size = LoadInt32(p + 36);
        if (offset != next || size < 0) return false;
        next += size;
        if (next > fParcelSize) return false;
    }
    return next == fParcelSize;
}

bool TNXParcel::LoadImage(const std::uint8_t* data, std::size_t available, bool report,
                          std::size_t& consumed) {
    consumed = 0;
    if (data == nullptr || available < kParcelHeaderSize) {
        Refuse(report, "Invalid data length.");
        return false;
    }
    const std::int32_t count = LoadUInt16(data);
    const int codePage = LoadUInt16(data + 2);
    const std::int32_t size = LoadInt32(data + 4);
    consumed = kParcelHeaderSize;
    // Names and texts of an image in a code page this platform cannot convert are unreadable.
    if (!platform::IsKnownCodePage(codePage)) {
        Refuse(report, "Invalid code page: " + std::to_string(codePage));
        return false;
    }
    fGoodsCount = count;
    CodePage = codePage;
    fParcelSize = size;
    if (count == 0) {
        Refuse(report, "Invalid goodcount: 0");
        return true;
    }
    if (count > kMaxGoods) {
        Refuse(report, "Invalid goodcount: " + std::to_string(count));
        return false;
    }
    const std::int64_t body = std::int64_t{kGoodsEntrySize} * count + size;
    if (size < 0 || static_cast<std::uint64_t>(body) > available - kParcelHeaderSize) {
        Refuse(report, "Invalid data length: GoodsCount=" + std::to_string(count) +
                           ", ParcelSize=" + std::to_string(size));
        return false;
    }
    const std::int64_t needed = PageCeil(std::int64_t{size} + kParcelDataStart);
    if (ParcelAddr == nullptr) {
        if (!AllocPages(needed)) {
            Refuse(report, "Alloc memory space fails.");
            return false;
        }
    } else if (std::int64_t{ParcelPages} * kParcelPageSize != needed) {
        if (!ResizeBlock(needed)) {
            Refuse(report, "Reallocate memory space fails.");
            return false;
        }
    }
    // memmove: an image taken from this very block by GetDataAddress lies one header lower.
    std::memmove(ParcelAddr + kParcelDataStart - kGoodsEntrySize * count, data + kParcelHeaderSize,
                 static_cast<std::size_t>(body));
    consumed += static_cast<std::size_t>(body);
    if (!ImageIsConsistent()) {
        Refuse(report, "Invalid goods directory.");
        return false;
    }
    return true;
}

bool TNXParcel::LoadFromStream(platform::MemoryStream& aStream) {
    const std::int64_t position = aStream.Position();
    const std::int64_t left = position < aStream.Size() ? aStream.Size() - position : 0;
    std::size_t consumed = 0;
    const bool loaded = LoadImage(left > 0 ? aStream.Memory() + position : nullptr,
                                  static_cast<std::size_t>(left), true, consumed);
    aStream.SetPosition(position + static_cast<std::int64_t>(consumed));
    return loaded;
}

bool TNXParcel::LoadFromMemory(const void* aPtr) {
    std::size_t consumed = 0;
    return LoadImage(static_cast<const std::uint8_t*>(aPtr),
                     std::numeric_limits<std::size_t>::max(), false, consumed);
}

bool TNXParcel::LoadFromBytes(std::span<const std::uint8_t> Bytes) {
    if (Bytes.size() < kParcelHeaderSize) return false;
    std::size_t consumed = 0;
    return LoadImage(Bytes.data(), Bytes.size(), false, consumed);
}

bool TNXParcel::LoadFromBytesWithLength(std::span<const std::uint8_t> Bytes) {
    if (Bytes.size() < kParcelHeaderSize + 4) return false;
    return LoadFromBytes(Bytes.subspan(4));
}

bool TNXParcel::LoadFromRawByteString(std::string_view RawStr) {
    return LoadFromBytes({reinterpret_cast<const std::uint8_t*>(RawStr.data()), RawStr.size()});
}

bool TNXParcel::LoadFromRawByteStringWithLength(std::string_view RawStr) {
    return LoadFromBytesWithLength(
        {reinterpret_cast<const std::uint8_t*>(RawStr.data()), RawStr.size()});
}

bool TNXParcel::LoadFromFile(const std::filesystem::path& aFile) {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(aFile, ec)) return false;
        platform::MemoryStream image;
        image.LoadFromFile(aFile);
        image.SetPosition(0);
        return LoadFromStream(image);
    } catch (...) {
        return false;
    }
}

// ---- the compressed form ----

bool TNXParcel::LzoToStream(platform::MemoryStream& aStream) const {
    try {
        platform::MemoryStream image;
        if (!SaveToStream(image)) return false;
        const auto length = static_cast<std::size_t>(image.Size());
        if (length > kLzoMaxInput) return false;
        aStream.SetSize(static_cast<std::int64_t>(LzoCompressBound(length)));
        const std::size_t written = LzoCompressBlock(image.Memory(), length, aStream.Memory());
        aStream.SetSize(static_cast<std::int64_t>(written));
        return true;
    } catch (...) {
        return false;
    }
}

bool TNXParcel::UnlzoFromStream(const platform::MemoryStream& aStream) {
    if (aStream.Size() == 0) return false;
    try {
        const auto blockLength = static_cast<std::size_t>(aStream.Size());
        std::vector<std::uint8_t> image(PlausibleStoredLength(aStream.Memory(), blockLength));
        LzoDecompressBlock(aStream.Memory(), blockLength, image.data(), image.size());
        std::size_t consumed = 0;
        // As a load from a stream positioned at the image's start.
        return LoadImage(image.data(), image.size(), true, consumed);
    } catch (const std::exception& e) {
        Refuse(true, DescribeException(e));
        return false;
    }
}

bool TNXParcel::LzoToBytes(std::vector<std::uint8_t>& Str) {
    try {
        std::vector<std::uint8_t> image;
        if (!SaveToBytes(image)) return false;
        Str.resize(LzoCompressBound(image.size()));
        Str.resize(LzoCompressBlock(image.data(), image.size(), Str.data()));
        return true;
    } catch (...) {
        return false;
    }
}

bool TNXParcel::UnlzoFromBytes(std::span<const std::uint8_t> Str) {
    if (Str.empty()) return false;
    try {
        std::vector<std::uint8_t> image(PlausibleStoredLength(Str.data(), Str.size()));
        LzoDecompressBlock(Str.data(), Str.size(), image.data(), image.size());
        return LoadFromBytes(image);
    } catch (...) {
        Clear();
        return false;
    }
}

}  // namespace nx
