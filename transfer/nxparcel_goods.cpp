// The typed put and get operations of TNXParcel.

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <type_traits>

#include <unistd.h>

#include "platform/codepage.h"
#include "transfer/nxextended.h"
#include "transfer/nxparcel.h"
#include "transfer/nxparcel_internal.h"

namespace nx {
namespace {

// The stored form of each fixed-width value type, little-endian.
template <typename T>
std::array<std::uint8_t, sizeof(T)> Encode(T value) {
    // The primary template takes only integer types; bool, float, double and Currency each get
    // their own specialization below, because static_assert or make_unsigned rejects them here.
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    // Shifting the unsigned form writes the two's complement bytes of a negative value, lowest
    // byte first, on any host byte order. For example, Encode<std::int16_t>(-2) gives 0xFFFE and
    // so the bytes FE FF.
    const auto v = static_cast<U>(value);
    std::array<std::uint8_t, sizeof(T)> out{};
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

template <typename T>
T Decode(const std::uint8_t* p) {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    // Rebuilds the value lowest byte first from exactly sizeof(T) bytes at p. FE FF gives 0xFFFE,
    // and the final cast turns that back into -2 for int16_t.
    U v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<U>(v | U(p[i]) << (8 * i));
    return static_cast<T>(v);
}

template <>
std::array<std::uint8_t, 1> Encode(bool value) {
    // A Boolean takes one byte, 1 for true and 0 for false.
    return {static_cast<std::uint8_t>(value ? 1 : 0)};
}
template <>
bool Decode<bool>(const std::uint8_t* p) {
    // Any nonzero byte reads as true, so a stored 2 also gives true.
    return p[0] != 0;
}

template <>
std::array<std::uint8_t, 4> Encode(float value) {
    // A float is stored as its 32-bit pattern, written little-endian like any integer.
    return Encode(std::bit_cast<std::uint32_t>(value));
}
template <>
float Decode<float>(const std::uint8_t* p) {
    return std::bit_cast<float>(Decode<std::uint32_t>(p));
}

template <>
std::array<std::uint8_t, 8> Encode(double value) {
    // A double likewise goes through its 64-bit pattern, giving 8 bytes.
    return Encode(std::bit_cast<std::uint64_t>(value));
}
template <>
double Decode<double>(const std::uint8_t* p) {
    return std::bit_cast<double>(Decode<std::uint64_t>(p));
}

template <>
std::array<std::uint8_t, 8> Encode(Currency value) {
    // Only the scaled integer is stored: an amount of 12.5 is held as 125000 and written as that
    // int64.
    return Encode(value.scaled);
}
template <>
Currency Decode<Currency>(const std::uint8_t* p) {
    return Currency{Decode<std::int64_t>(p)};
}

}  // namespace

template <typename T>
void TNXParcel::PutValue(std::string_view name, std::int8_t type, T value, std::uint8_t dir) {
    // The encoded size is the width passed to PutFixed, and so it fixes the goods' size: 1 byte
    // for Byte and Boolean, 2 for Word, 4 for Integer and Single, 8 for Int64, Double and
    // Currency.
    const auto bytes = Encode<T>(value);
    PutFixed(name, type, bytes.data(), static_cast<int>(bytes.size()), dir);
}

template <typename T>
T TNXParcel::GetValue(std::string_view name) const {
    std::uint8_t bytes[sizeof(T)];
    // ReadFixed supplies every byte Decode reads: the goods' bytes whatever its type code, zeros
    // for bytes a shorter goods lacks, and all zeros for a missing name. So GetIntegerGoods on a
    // Byte goods holding 0xFF gives 255.
    ReadFixed(name, bytes, sizeof(T));
    return Decode<T>(bytes);
}

void TNXParcel::PutByteGoods(std::string_view GoodsName, std::uint8_t GoodsBody,
                             std::uint8_t GoodsDir) {
    // Byte and ShortInt are both one byte and differ only in type code, so each get can read the
    // other's goods: a Byte of 200 read by GetShortIntGoods gives -56.
    PutValue<std::uint8_t>(GoodsName, kGoodsByte, GoodsBody, GoodsDir);
}
std::uint8_t TNXParcel::GetByteGoods(std::string_view GoodsName) const {
    return GetValue<std::uint8_t>(GoodsName);
}

void TNXParcel::PutShortIntGoods(std::string_view GoodsName, std::int8_t GoodsBody,
                                 std::uint8_t GoodsDir) {
    PutValue<std::int8_t>(GoodsName, kGoodsShortInt, GoodsBody, GoodsDir);
}
std::int8_t TNXParcel::GetShortIntGoods(std::string_view GoodsName) const {
    return GetValue<std::int8_t>(GoodsName);
}

void TNXParcel::PutWordGoods(std::string_view GoodsName, std::uint16_t GoodsBody,
                             std::uint8_t GoodsDir) {
    // Word and SmallInt share the two-byte form in the same way.
    PutValue<std::uint16_t>(GoodsName, kGoodsWord, GoodsBody, GoodsDir);
}
std::uint16_t TNXParcel::GetWordGoods(std::string_view GoodsName) const {
    return GetValue<std::uint16_t>(GoodsName);
}

void TNXParcel::PutSmallIntGoods(std::string_view GoodsName, std::int16_t GoodsBody,
                                 std::uint8_t GoodsDir) {
    PutValue<std::int16_t>(GoodsName, kGoodsSmallInt, GoodsBody, GoodsDir);
}
std::int16_t TNXParcel::GetSmallIntGoods(std::string_view GoodsName) const {
    return GetValue<std::int16_t>(GoodsName);
}

void TNXParcel::PutLongWordGoods(std::string_view GoodsName, std::uint32_t GoodsBody,
                                 std::uint8_t GoodsDir) {
    // LongWord and Integer share the four-byte form.
    PutValue<std::uint32_t>(GoodsName, kGoodsLongWord, GoodsBody, GoodsDir);
}
std::uint32_t TNXParcel::GetLongWordGoods(std::string_view GoodsName) const {
    return GetValue<std::uint32_t>(GoodsName);
}

void TNXParcel::PutIntegerGoods(std::string_view GoodsName, std::int32_t GoodsBody,
                                std::uint8_t GoodsDir) {
    PutValue<std::int32_t>(GoodsName, kGoodsInteger, GoodsBody, GoodsDir);
}
std::int32_t TNXParcel::GetIntegerGoods(std::string_view GoodsName) const {
    return GetValue<std::int32_t>(GoodsName);
}

void TNXParcel::PutInt64Goods(std::string_view GoodsName, std::int64_t GoodsBody,
                              std::uint8_t GoodsDir) {
    // Int64, UInt64 and Comp all store the same eight bytes of a 64-bit integer, each under its
    // own type code.
    PutValue<std::int64_t>(GoodsName, kGoodsInt64, GoodsBody, GoodsDir);
}
std::int64_t TNXParcel::GetInt64Goods(std::string_view GoodsName) const {
    return GetValue<std::int64_t>(GoodsName);
}

void TNXParcel::PutUInt64Goods(std::string_view GoodsName, std::uint64_t GoodsBody,
                               std::uint8_t GoodsDir) {
    PutValue<std::uint64_t>(GoodsName, kGoodsUInt64, GoodsBody, GoodsDir);
}
std::uint64_t TNXParcel::GetUInt64Goods(std::string_view GoodsName) const {
    return GetValue<std::uint64_t>(GoodsName);
}

void TNXParcel::PutBooleanGoods(std::string_view GoodsName, bool GoodsBody, std::uint8_t GoodsDir) {
    // Stored as one byte of 0 or 1.
    PutValue<bool>(GoodsName, kGoodsBoolean, GoodsBody, GoodsDir);
}
bool TNXParcel::GetBooleanGoods(std::string_view GoodsName) const {
    return GetValue<bool>(GoodsName);
}

void TNXParcel::PutByteBoolGoods(std::string_view GoodsName, ByteBool GoodsBody,
                                 std::uint8_t GoodsDir) {
    // Unlike Boolean, ByteBool keeps the caller's byte: 2 is stored and read back as 2, and it
    // counts as true only when tested for nonzero.
    PutValue<ByteBool>(GoodsName, kGoodsByteBool, GoodsBody, GoodsDir);
}
ByteBool TNXParcel::GetByteBoolGoods(std::string_view GoodsName) const {
    return GetValue<ByteBool>(GoodsName);
}

void TNXParcel::PutWordBoolGoods(std::string_view GoodsName, WordBool GoodsBody,
                                 std::uint8_t GoodsDir) {
    // A two-byte WordBool, kept unchanged in the same way.
    PutValue<WordBool>(GoodsName, kGoodsWordBool, GoodsBody, GoodsDir);
}
WordBool TNXParcel::GetWordBoolGoods(std::string_view GoodsName) const {
    return GetValue<WordBool>(GoodsName);
}

void TNXParcel::PutLongBoolGoods(std::string_view GoodsName, LongBool GoodsBody,
                                 std::uint8_t GoodsDir) {
    // A four-byte LongBool, kept unchanged in the same way.
    PutValue<LongBool>(GoodsName, kGoodsLongBool, GoodsBody, GoodsDir);
}
LongBool TNXParcel::GetLongBoolGoods(std::string_view GoodsName) const {
    return GetValue<LongBool>(GoodsName);
}

void TNXParcel::PutSingleGoods(std::string_view GoodsName, float GoodsBody, std::uint8_t GoodsDir) {
    PutValue<float>(GoodsName, kGoodsSingle, GoodsBody, GoodsDir);
}
float TNXParcel::GetSingleGoods(std::string_view GoodsName) const {
    return GetValue<float>(GoodsName);
}

void TNXParcel::PutRealGoods(std::string_view GoodsName, double GoodsBody, std::uint8_t GoodsDir) {
    // Real and Double both hold an eight-byte double and differ only in type code.
    PutValue<double>(GoodsName, kGoodsReal, GoodsBody, GoodsDir);
}
double TNXParcel::GetRealGoods(std::string_view GoodsName) const {
    return GetValue<double>(GoodsName);
}

void TNXParcel::PutDoubleGoods(std::string_view GoodsName, double GoodsBody,
                               std::uint8_t GoodsDir) {
    PutValue<double>(GoodsName, kGoodsDouble, GoodsBody, GoodsDir);
}
double TNXParcel::GetDoubleGoods(std::string_view GoodsName) const {
    return GetValue<double>(GoodsName);
}

void TNXParcel::PutCompGoods(std::string_view GoodsName, std::int64_t GoodsBody,
                             std::uint8_t GoodsDir) {
    PutValue<std::int64_t>(GoodsName, kGoodsComp, GoodsBody, GoodsDir);
}
std::int64_t TNXParcel::GetCompGoods(std::string_view GoodsName) const {
    return GetValue<std::int64_t>(GoodsName);
}

void TNXParcel::PutCurrencyGoods(std::string_view GoodsName, Currency GoodsBody,
                                 std::uint8_t GoodsDir) {
    PutValue<Currency>(GoodsName, kGoodsCurrency, GoodsBody, GoodsDir);
}
Currency TNXParcel::GetCurrencyGoods(std::string_view GoodsName) const {
    return GetValue<Currency>(GoodsName);
}

void TNXParcel::PutDateTimeGoods(std::string_view GoodsName, DateTime GoodsBody,
                                 std::uint8_t GoodsDir) {
    // DateTime, Date and Time all store the whole eight-byte double. Nothing here cuts a Date down
    // to whole days or a Time down to its fraction; only the type code differs.
    PutValue<DateTime>(GoodsName, kGoodsDateTime, GoodsBody, GoodsDir);
}
DateTime TNXParcel::GetDateTimeGoods(std::string_view GoodsName) const {
    return GetValue<DateTime>(GoodsName);
}

void TNXParcel::PutDateGoods(std::string_view GoodsName, DateTime GoodsBody,
                             std::uint8_t GoodsDir) {
    PutValue<DateTime>(GoodsName, kGoodsDate, GoodsBody, GoodsDir);
}
DateTime TNXParcel::GetDateGoods(std::string_view GoodsName) const {
    return GetValue<DateTime>(GoodsName);
}

void TNXParcel::PutTimeGoods(std::string_view GoodsName, DateTime GoodsBody,
                             std::uint8_t GoodsDir) {
    PutValue<DateTime>(GoodsName, kGoodsTime, GoodsBody, GoodsDir);
}
DateTime TNXParcel::GetTimeGoods(std::string_view GoodsName) const {
    return GetValue<DateTime>(GoodsName);
}

void TNXParcel::PutNullGoods(std::string_view GoodsName, std::uint8_t GoodsDir) {
    const std::uint8_t zero = 0;
    // A null goods still holds one zero byte, so its size is 1 rather than 0.
    PutFixed(GoodsName, kGoodsNull, &zero, 1, GoodsDir);
}

void TNXParcel::PutExtendedGoods(std::string_view GoodsName, double GoodsBody,
                                 std::uint8_t GoodsDir) {
    const ExtendedBytes bytes = DoubleToExtended(GoodsBody);
    // The width 10 must match the bytes ExtendedBytes carries, since this goods' size comes from
    // it.
    PutFixed(GoodsName, kGoodsExtended, bytes.data(), 10, GoodsDir);
}

double TNXParcel::GetExtendedGoods(std::string_view GoodsName) const {
    // The bytes start zeroed, and ReadFixed fills the 10 it is asked for. ExtendedToDouble then
    // returns them as a double, so only a double's precision comes back.
    ExtendedBytes bytes{};
    ReadFixed(GoodsName, bytes.data(), 10);
    return ExtendedToDouble(bytes);
}

// ---- text ----

void TNXParcel::PutStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                               std::uint8_t GoodsDir) {
    // The text is converted to UTF-8 first, and the byte count of that form, not the character
    // count, becomes the goods' size.
    PutText(GoodsName, kGoodsString, platform::TextToBytes(GoodsBody, platform::kCodePageUtf8),
            GoodsDir);
}

std::string TNXParcel::GetStringGoods(std::string_view GoodsName) const {
    return GoodsBytesText(GoodsName, platform::kCodePageUtf8);
}

void TNXParcel::PutAnsiStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                                   std::uint8_t GoodsDir) {
    // AnsiString bytes use the parcel's own code page. Loading replaces that code page with the
    // image's, so gets after a load decode with the code page the image carries.
    PutText(GoodsName, kGoodsAnsiString, platform::TextToBytes(GoodsBody, CodePage), GoodsDir);
}

std::string TNXParcel::GetAnsiStringGoods(std::string_view GoodsName) const {
    return GoodsBytesText(GoodsName, CodePage);
}

// ---- blocks ----

bool TNXParcel::PutMemoryBlockGoods(std::string_view GoodsName, const void* GoodsBody,
                                    std::int32_t BlockSize, std::uint8_t GoodsDir) {
    // GoodsBody must not lie in this parcel's block, because a growing block can move.
    return PutBlock(GoodsName, GoodsBody, BlockSize, GoodsDir);
}

std::unique_ptr<std::uint8_t[]> TNXParcel::GetMemoryBlockGoods(std::string_view GoodsName) const {
    // For a missing name, IndexOfGoods gives an index for which GetGoodsData yields an empty span.
    // So a missing name and a zero-size goods both return null here.
    const auto data = GetGoodsData(IndexOfGoods(GoodsName));
    if (data.empty()) return nullptr;
    // With the nothrow allocation, a failed copy also returns null, so null cannot tell a missing
    // name from a failed allocation.
    std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[data.size()]);
    if (copy) std::memcpy(copy.get(), data.data(), data.size());
    return copy;
}

bool TNXParcel::GetMemoryBlockGoods(std::string_view GoodsName, void* DataPtr) const {
    const std::int32_t i = IndexOfGoods(GoodsName);
    if (i < 0) return false;
    const auto data = GetGoodsData(i);
    // A zero-size goods counts as found and copies nothing, so DataPtr may be null in that case. A
    // null DataPtr with a non-empty goods gives false.
    if (data.empty()) return true;
    if (DataPtr == nullptr) return false;
    std::memcpy(DataPtr, data.data(), data.size());
    return true;
}

bool TNXParcel::PutBytesGoods(std::string_view GoodsName, std::span<const std::uint8_t> GoodsBody,
                              std::uint8_t GoodsDir) {
    // Goods sizes are 32-bit, so a span longer than INT32_MAX bytes is refused before anything
    // changes.
    if (GoodsBody.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    return PutBlock(GoodsName, GoodsBody.data(), static_cast<std::int32_t>(GoodsBody.size()),
                    GoodsDir);
}

std::vector<std::uint8_t> TNXParcel::GetBytesGoods(std::string_view GoodsName) const {
    // A missing name and a zero-size goods both give an empty vector; GoodsExists tells them
    // apart.
    const auto data = GetGoodsData(IndexOfGoods(GoodsName));
    return {data.begin(), data.end()};
}

bool TNXParcel::PutFileBlockGoods(std::string_view GoodsName, int FHandle, std::int32_t BlockSize,
                                  std::uint8_t GoodsDir) {
    // A negative size is refused before PlaceGoods can add or resize the goods.
    if (BlockSize < 0) return false;
    try {
        // PlaceGoods sizes the goods to BlockSize first, so the file is read straight into the
        // block with no scratch copy. Null means the name holds another type code, and nothing has
        // changed.
        std::uint8_t* p = PlaceGoods(GoodsName, kGoodsBlock, BlockSize, GoodsDir, false);
        if (p == nullptr) return false;
        std::size_t done = 0;
        const auto want = static_cast<std::size_t>(BlockSize);
        while (done < want) {
            // A read interrupted by a signal is retried; end of file or an error ends the loop
            // early. For example, BlockSize 100 with only 60 bytes left in the file leaves done at
            // 60, zeroes bytes 60 to 99 and returns false, with the goods stored.
            const ssize_t n = ::read(FHandle, p + done, want - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // The goods keeps its size; what the file did not deliver reads as zero.
        std::memset(p + done, 0, want - done);
        return done == want;
    } catch (...) {
        // The put exceptions from PlaceGoods become false, and PlaceGoods leaves the parcel as it
        // was.
        return false;
    }
}

bool TNXParcel::GetFileBlockGoods(std::string_view GoodsName, int fHandle) const {
    const std::int32_t i = IndexOfGoods(GoodsName);
    if (i < 0) return false;
    // A zero-size goods writes nothing and gives true.
    const auto data = GetGoodsData(i);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fHandle, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool TNXParcel::PutStreamGoods(std::string_view GoodsName, platform::MemoryStream* GoodsBody,
                               std::uint8_t GoodsDir) {
    try {
        // A null or empty stream reaches PutBlock as zero bytes, and on this path the stream's
        // position is not touched.
        if (GoodsBody == nullptr || GoodsBody->Size() == 0) {
            return PutBlock(GoodsName, nullptr, 0, GoodsDir);
        }
        if (GoodsBody->Size() > std::numeric_limits<std::int32_t>::max()) return false;
        // The scratch copy lets a stream hand over bytes that a growing block could move.
        GoodsBody->SetPosition(0);
        Buffer.resize(static_cast<std::size_t>(GoodsBody->Size()));
        GoodsBody->Read(Buffer.data(), GoodsBody->Size());
        GoodsBody->SetPosition(0);
        const bool stored =
            PutBlock(GoodsName, Buffer.data(), static_cast<std::int32_t>(Buffer.size()), GoodsDir);
        // The scratch copy is released on both paths, so the parcel does not keep a large stream's
        // bytes.
        Buffer.clear();
        Buffer.shrink_to_fit();
        return stored;
    } catch (...) {
        Buffer.clear();
        Buffer.shrink_to_fit();
        return false;
    }
}

bool TNXParcel::GetStreamGoods(std::string_view GoodsName, platform::MemoryStream& aStream) const {
    const std::int32_t i = IndexOfGoods(GoodsName);
    // A missing name returns false before the stream is touched. A found goods replaces the
    // stream's content, even when the goods is empty.
    if (i < 0) return false;
    try {
        const auto data = GetGoodsData(i);
        aStream.Clear();
        aStream.Write(data.data(), static_cast<std::int64_t>(data.size()));
        return true;
    } catch (...) {
        // An exception from Clear or Write becomes false; by then the stream may already have been
        // cleared.
        return false;
    }
}

bool TNXParcel::PutParcelGoods(std::string_view GoodsName, const TNXParcel& GoodsBody,
                               std::uint8_t GoodsDir) {
    try {
        platform::MemoryStream image;
        // The nested parcel travels as its saved image, and PutStreamGoods copies that image
        // through Buffer into this block. A failed save stores nothing.
        if (!GoodsBody.SaveToStream(image)) return false;
        image.SetPosition(0);
        return PutStreamGoods(GoodsName, &image, GoodsDir);
    } catch (...) {
        return false;
    }
}

bool TNXParcel::GetParcelGoods(std::string_view GoodsName, TNXParcel& aParcel) const {
    try {
        platform::MemoryStream image;
        if (!GetStreamGoods(GoodsName, image)) return false;
        // aParcel is emptied only once the goods is found, so a missing name leaves it unchanged.
        // A refused image leaves it empty, with the reason in its LastError.
        aParcel.Clear();
        // GetStreamGoods leaves the position at the end, so the stream is rewound before loading.
        image.SetPosition(0);
        return aParcel.LoadFromStream(image);
    } catch (...) {
        return false;
    }
}

}  // namespace nx
