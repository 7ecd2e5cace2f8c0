/*
 * Keeps a parcel of named goods in one zeroed, page-rounded heap block: a directory of fixed-size
 * slots grows downward from kParcelDataStart while the goods' bytes grow upward from it, so
 * header, slots and data can be handed out as one contiguous image. Each slot holds a name field,
 * a direction byte at 30, a type byte at 31, and 32-bit offset and size at 32 and 36. Offsets are
 * relative to kParcelDataStart, and each goods starts where the previous one ends. Lookups go by
 * case-insensitive name through IndexOfGoods, and adding or resizing grows the block before any
 * slot or byte moves. A process-wide default key guarded by a mutex seeds each new parcel's key,
 * and an atomic byte limit caps every allocation.
 */
#include "transfer/nxparcel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/codepage.h"
#include "transfer/NXFish.h"
#include "transfer/nxparcel_internal.h"

namespace nx {
namespace {

// Upper bound, in UTF-16 code units, on any encryption key; the lower bound is one unit, so an
// empty key is refused.
constexpr std::size_t kMaxKeyChars = 56;

// Guards gDefaultKey, which can be read by constructors on one thread while SetDefaultEncryptKey
// replaces it on another.
std::mutex gDefaultKeyMutex;
std::string gDefaultKey = "v9!q4d_ex7#n2;pz]r5=tw8*y1-jb6^c";
// Largest block, in bytes, that AllocPages and ResizeBlock may make; zero means no limit beyond
// the 32-bit range.
std::atomic<std::size_t> gBlockLimit{0};

// Length in UTF-16 code units, the peers' measure of a text's characters.
std::size_t Utf16Length(std::string_view text) {
    // Counts UTF-8 lead bytes and skips continuation bytes; a four-byte sequence (lead 0xF0 or
    // above) needs a surrogate pair, so "é" counts 1 and a four-byte character counts 2.
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

bool KeyLengthFits(std::string_view key) {
    const std::size_t n = Utf16Length(key);
    return n >= 1 && n <= kMaxKeyChars;
}

// Strips spaces and every control byte (all values up to 32) from both ends; an all-control name
// becomes empty.
std::string_view TrimControls(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    return s;
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Locale-aware case-insensitive equality; plain ASCII needs no decoding.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    // The fast path folds only a to z; anything else goes to the platform comparison, which
    // decodes the text.
    if (IsAscii(a) && IsAscii(b)) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
                   return up(x) == up(y);
               });
    }
    return platform::CompareTextIgnoreCase(a, b) == 0;
}

}  // namespace

std::string DefaultEncryptKey() {
    std::lock_guard<std::mutex> lock(gDefaultKeyMutex);
    return gDefaultKey;
}

// The key is length-checked before the lock is taken; a refused key leaves the old default in
// place and returns false.
bool SetDefaultEncryptKey(std::string_view key) {
    if (!KeyLengthFits(key)) return false;
    std::lock_guard<std::mutex> lock(gDefaultKeyMutex);
    gDefaultKey = key;
    return true;
}

void SetParcelBlockLimit(std::size_t bytes) {
    gBlockLimit.store(bytes);
}

std::size_t ParcelBlockLimit() {
    return gBlockLimit.load();
}

struct TNXParcel::Slot {
    std::uint8_t dir;
    std::int8_t type;
    std::int32_t offset;
    std::int32_t size;
};

// ---- lifecycle ----

TNXParcel::TNXParcel()
    : fEncryptKey(DefaultEncryptKey()), CodePage(platform::SystemAnsiCodePage()) {}

TNXParcel::TNXParcel(std::int32_t Pages) : TNXParcel() {
    // The page count is widened to 64 bits before the multiply so a large Pages cannot overflow;
    // zero or negative allocates nothing and leaves the block null until the first goods is added.
    if (Pages > 0) AllocPages(std::int64_t{Pages} * kParcelPageSize);
}

TNXParcel::~TNXParcel() {
    FreeBlock();
}

void TNXParcel::SetEncryptKey(std::string_view Value) {
    // An equal key returns early, so the cipher is not re-keyed needlessly.
    if (!KeyLengthFits(Value) || Value == fEncryptKey) return;
    fEncryptKey = Value;
    // Without a cipher object, only the key text is stored; an existing one is re-keyed from the
    // key's bytes in the parcel's code page.
    if (Fish) {
        const std::string bytes = platform::TextToBytes(fEncryptKey, CodePage);
        Fish->InitialiseByte(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
            static_cast<std::int32_t>(bytes.size()));
    }
}

// Drops the goods, the block and the cipher object, but keeps the key text and code page.
void TNXParcel::Clear() {
    fGoodsCount = 0;
    fParcelSize = 0;
    FreeBlock();
    Fish.reset();
}

// Forgets the goods but keeps the block and the cipher, so the next goods reuse the same memory.
void TNXParcel::Clear2() {
    fGoodsCount = 0;
    fParcelSize = 0;
}

void TNXParcel::ClearGoods(std::int32_t LeftPages) {
    fGoodsCount = 0;
    fParcelSize = 0;
    // The goods are always forgotten; a negative count or the current page count leaves the block
    // as it is.
    if (LeftPages < 0 || LeftPages == ParcelPages) return;
    if (LeftPages == 0) {
        FreeBlock();
    } else if (ParcelAddr == nullptr) {
        AllocPages(std::int64_t{LeftPages} * kParcelPageSize);
    } else {
        ResizeBlock(std::int64_t{LeftPages} * kParcelPageSize);
    }
}

// ---- the block ----

std::int64_t TNXParcel::PageCeil(std::int64_t n) {
    // Rounds up to whole pages: with 4096-byte pages, 1 gives 4096, 4096 stays 4096 and 4097 gives
    // 8192.
    return (n + kParcelPageSize - 1) / kParcelPageSize * kParcelPageSize;
}

namespace {

bool BlockSizeAllowed(std::int64_t bytes) {
    const std::size_t limit = gBlockLimit.load();
    // The extra page lets a 32-bit byte count still be rounded up to a whole page; the limit
    // applies to the rounded size.
    return bytes > 0 &&
           bytes <= std::int64_t{std::numeric_limits<std::int32_t>::max()} + kParcelPageSize &&
           (limit == 0 || static_cast<std::uint64_t>(bytes) <= limit);
}

}  // namespace

bool TNXParcel::AllocPages(std::int64_t bytes) {
    const std::int64_t size = PageCeil(bytes);
    if (!BlockSizeAllowed(size)) return false;
    // Zeroed, so that no byte of an earlier allocation can ever reach an image.
    auto* block = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
    if (block == nullptr) return false;
    // The old block is released only after the new one exists, so a failed allocation keeps the
    // parcel intact.
    FreeBlock();
    ParcelAddr = block;
    ParcelPages = static_cast<std::int32_t>(size / kParcelPageSize);
    return true;
}

bool TNXParcel::ResizeBlock(std::int64_t bytes) {
    const std::int64_t size = PageCeil(bytes);
    if (!BlockSizeAllowed(size)) return false;
    auto* block =
        static_cast<std::uint8_t*>(std::realloc(ParcelAddr, static_cast<std::size_t>(size)));
    if (block == nullptr) return false;
    const std::int64_t old = std::int64_t{ParcelPages} * kParcelPageSize;
    // realloc leaves the grown tail undefined; zeroing it keeps later images free of stale bytes.
    if (size > old) std::memset(block + old, 0, static_cast<std::size_t>(size - old));
    ParcelAddr = block;
    ParcelPages = static_cast<std::int32_t>(size / kParcelPageSize);
    return true;
}

void TNXParcel::FreeBlock() {
    std::free(ParcelAddr);
    ParcelAddr = nullptr;
    ParcelPages = 0;
}

// ---- the directory ----

std::uint8_t* TNXParcel::SlotAddress(std::int32_t index) const {
    // Slot 0 sits just below kParcelDataStart, and each further slot one entry lower.
    return ParcelAddr + kParcelDataStart - kGoodsEntrySize * (index + 1);
}

TNXParcel::Slot TNXParcel::ReadSlot(std::int32_t index) const {
    const std::uint8_t* p = SlotAddress(index);
    // Direction and type share the bytes just after the name field; offset and size follow as
    // 32-bit values.
    return Slot{p[30], static_cast<std::int8_t>(p[31]), LoadInt32(p + 32), LoadInt32(p + 36)};
}

std::string TNXParcel::SlotName(std::int32_t index) const {
    const auto* p = reinterpret_cast<const char*>(SlotAddress(index));
    // The bound stops at the field's end, so a name that fills every byte is still read safely.
    const std::string_view field(p, strnlen(p, kGoodsNameBytes + 1));
    return std::string(TrimControls(platform::BytesToText(field, CodePage)));
}

std::int32_t TNXParcel::IndexOfGoods(std::string_view name) const {
    if (ParcelAddr == nullptr) return -1;
    for (std::int32_t k = 0; k < fGoodsCount; ++k) {
        if (SameNameIgnoringCase(SlotName(k), name)) return k;
    }
    return -1;
}

void TNXParcel::WriteGoodsName(std::int32_t index, std::string_view name) {
    std::uint8_t* p = SlotAddress(index);
    const std::string bytes = platform::TextToBytes(name, CodePage);
    // The whole field, one byte past the longest name, is cleared, so a shorter name leaves no
    // trailing bytes of the old one, and a name cut at kGoodsNameBytes still ends in a zero.
    std::memset(p, 0, kGoodsNameBytes + 1);
    std::memcpy(p, bytes.data(), std::min<std::size_t>(bytes.size(), kGoodsNameBytes));
}

bool TNXParcel::GoodsExists(std::string_view GoodsName) const {
    return IndexOfGoods(GoodsName) >= 0;
}

std::string TNXParcel::GetGoodsName(std::int32_t GoodsIndex) const {
    if (GoodsIndex < 0 || GoodsIndex >= fGoodsCount) return {};
    return SlotName(GoodsIndex);
}

std::uint8_t TNXParcel::GetGoodsDirection(std::string_view GoodsName) const {
    return GetGoodsDirection(IndexOfGoods(GoodsName));
}

std::uint8_t TNXParcel::GetGoodsDirection(std::int32_t GoodsIndex) const {
    if (GoodsIndex < 0 || GoodsIndex >= fGoodsCount) return 0;
    return ReadSlot(GoodsIndex).dir;
}

std::int32_t TNXParcel::GetGoodsSize(std::string_view GoodsName) const {
    return GetGoodsSize(IndexOfGoods(GoodsName));
}

std::int32_t TNXParcel::GetGoodsSize(std::int32_t GoodsIndex) const {
    if (GoodsIndex < 0 || GoodsIndex >= fGoodsCount) return -1;
    return ReadSlot(GoodsIndex).size;
}

std::int8_t TNXParcel::GetGoodsType(std::string_view GoodsName) const {
    return GetGoodsType(IndexOfGoods(GoodsName));
}

std::int8_t TNXParcel::GetGoodsType(std::int32_t GoodsIndex) const {
    if (GoodsIndex < 0 || GoodsIndex >= fGoodsCount) return -1;
    return ReadSlot(GoodsIndex).type;
}

void TNXParcel::SetGoodsDirection(std::string_view GoodsName, std::uint8_t GoodsDir) {
    const std::int32_t i = IndexOfGoods(GoodsName);
    // A name not found changes nothing.
    if (i >= 0) SlotAddress(i)[30] = GoodsDir;
}

std::span<const std::uint8_t> TNXParcel::GetGoodsData(std::int32_t GoodsIndex) const {
    if (GoodsIndex < 0 || GoodsIndex >= fGoodsCount) return {};
    const Slot s = ReadSlot(GoodsIndex);
    // The span points into the block and is no longer valid after any call that may resize it,
    // since realloc can move the block.
    return {ParcelAddr + kParcelDataStart + s.offset, static_cast<std::size_t>(s.size)};
}

void TNXParcel::RemoveGoods(std::string_view GoodsName) {
    const std::int32_t i = IndexOfGoods(GoodsName);
    if (i < 0) return;
    const Slot s = ReadSlot(i);
    std::uint8_t* data = ParcelAddr + kParcelDataStart;
    // The last goods has no bytes after it, so only earlier goods need their successors moved
    // down.
    if (i < fGoodsCount - 1) {
        std::memmove(data + s.offset, data + s.offset + s.size,
                     static_cast<std::size_t>(fParcelSize - s.offset - s.size));
    }
    fParcelSize -= s.size;
    for (std::int32_t j = i + 1; j < fGoodsCount; ++j) {
        std::uint8_t* p = SlotAddress(j);
        // Each later goods moved down by the removed size; for example, with sizes 10, 20 and 5 at
        // offsets 0, 10 and 30, removing the first leaves offsets 0 and 20.
        StoreInt32(p + 32, LoadInt32(p + 32) - s.size);
    }
    // Slots i + 1 .. N - 1 lie below slot i, one run of bytes: move it up by one slot.
    if (i < fGoodsCount - 1) {
        // With four goods and i = 1, slots 2 and 3 (two entries) are copied one slot up,
        // overwriting slot 1.
        std::memmove(SlotAddress(fGoodsCount - 2), SlotAddress(fGoodsCount - 1),
                     static_cast<std::size_t>(kGoodsEntrySize * (fGoodsCount - 1 - i)));
    }
    --fGoodsCount;
}

const std::uint8_t* TNXParcel::GetDataAddress() {
    if (ParcelAddr == nullptr) {
        DataLength = 0;
        return nullptr;
    }
    // The header is written just below the lowest slot, so header, directory and data read as one
    // run.
    std::uint8_t* p =
        ParcelAddr + kParcelDataStart - kGoodsEntrySize * fGoodsCount - kParcelHeaderSize;
    StoreImageHeader(p, fGoodsCount, CodePage, fParcelSize);
    DataLength = kParcelHeaderSize + kGoodsEntrySize * fGoodsCount + fParcelSize;
    return p;
}

const std::uint8_t* TNXParcel::GetDataAddress2() {
    const std::uint8_t* image = GetDataAddress();
    if (image == nullptr) return nullptr;
    // The length prefix is written in the four bytes below the header and counts the image without
    // itself.
    std::uint8_t* p = const_cast<std::uint8_t*>(image) - 4;
    StoreInt32(p, DataLength);
    DataLength += 4;
    return p;
}

// ---- adding, replacing ----

std::uint8_t* TNXParcel::AddGoods(std::string_view name, std::int8_t type, std::int32_t n,
                                  std::uint8_t dir, bool fixedWidth) {
    if (ParcelAddr == nullptr) {
        const std::int64_t first =
            fixedWidth ? kParcelPageSize : PageCeil(std::int64_t{n} + kParcelDataStart);
        if (!AllocPages(first)) throw Exception("Out of memory!");
    }
    if (fGoodsCount >= kMaxGoods) throw Exception("Goods count out of limit(128).");
    // Room is made before the slot is taken, so that a failed growth leaves no goods behind.
    const std::int64_t needed = std::int64_t{fParcelSize} + kParcelDataStart + n;
    // The data area must stay within 32-bit offsets; the check runs before any growth.
    if (std::int64_t{fParcelSize} + n > std::numeric_limits<std::int32_t>::max()) {
        throw Exception("Reallocate memory block failed!");
    }
    // A zero-length goods never grows the block; its slot is still written below kParcelDataStart.
    if (n > 0 && needed > std::int64_t{ParcelPages} * kParcelPageSize) {
        if (!ResizeBlock(needed)) throw Exception("Reallocate memory block failed!");
    }
    const std::int32_t index = fGoodsCount;
    std::uint8_t* p = SlotAddress(index);
    WriteGoodsName(index, name);
    p[30] = dir;
    p[31] = static_cast<std::uint8_t>(type);
    StoreInt32(p + 32, fParcelSize);
    StoreInt32(p + 36, n);
    ++fGoodsCount;
    std::uint8_t* data = ParcelAddr + kParcelDataStart + fParcelSize;
    fParcelSize += n;
    return data;
}

std::uint8_t* TNXParcel::ResizeGoods(std::int32_t index, std::int32_t n) {
    const Slot s = ReadSlot(index);
    std::uint8_t* data = ParcelAddr + kParcelDataStart;
    // An unchanged size moves nothing, so the bytes are overwritten in place.
    if (n == s.size) return data + s.offset;
    const std::int64_t newSize = std::int64_t{fParcelSize} - s.size + n;
    if (newSize > std::numeric_limits<std::int32_t>::max()) {
        throw Exception("Reallocate memory block failed!");
    }
    // Grow before anything moves: a failure leaves the goods as it was.
    if (newSize + kParcelDataStart > std::int64_t{ParcelPages} * kParcelPageSize) {
        // ResizeBlock may move the block, which is why data is recomputed from ParcelAddr
        // afterwards.
        if (!ResizeBlock(newSize + kParcelDataStart)) {
            throw Exception("Reallocate memory block failed!");
        }
        data = ParcelAddr + kParcelDataStart;
    }
    const std::int32_t tail = s.offset + s.size;
    // Shifts every later goods' bytes to start right after the new size, either opening or closing
    // the gap.
    std::memmove(data + s.offset + n, data + tail, static_cast<std::size_t>(fParcelSize - tail));
    fParcelSize = static_cast<std::int32_t>(newSize);
    StoreInt32(SlotAddress(index) + 36, n);
    // Offsets are rebuilt as a chain from the previous slot, so slot j starts at slot j - 1's
    // offset plus its size.
    for (std::int32_t j = index + 1; j < fGoodsCount; ++j) {
        const Slot previous = ReadSlot(j - 1);
        StoreInt32(SlotAddress(j) + 32, previous.offset + previous.size);
    }
    return data + s.offset;
}

std::uint8_t* TNXParcel::PlaceGoods(std::string_view name, std::int8_t type, std::int32_t n,
                                    std::uint8_t dir, bool fixedWidth) {
    const std::int32_t i = IndexOfGoods(name);
    if (i < 0) return AddGoods(name, type, n, dir, fixedWidth);
    const Slot s = ReadSlot(i);
    // A name already holding another type is left untouched, and callers treat the null result as
    // writing nothing.
    if (s.type != type) return nullptr;
    // A fixed-width goods of the wrong size can only come from a foreign image; it is
    // resized like a text rather than written past its end.
    return ResizeGoods(i, n);
}

void TNXParcel::PutFixed(std::string_view name, std::int8_t type, const std::uint8_t* bytes,
                         int width, std::uint8_t dir) {
    std::uint8_t* p = PlaceGoods(name, type, width, dir, true);
    // Nothing is written when PlaceGoods refused the name for a type mismatch.
    if (p != nullptr) std::memcpy(p, bytes, static_cast<std::size_t>(width));
}

void TNXParcel::ReadFixed(std::string_view name, std::uint8_t* out, int width) const {
    std::memset(out, 0, static_cast<std::size_t>(width));
    const std::int32_t i = IndexOfGoods(name);
    if (i < 0) return;
    const Slot s = ReadSlot(i);
    // A shorter or negative stored size copies fewer bytes, leaving the rest of out zero: a stored
    // size of 2 with width 4 copies 2 bytes.
    const std::int32_t n = std::clamp<std::int32_t>(s.size, 0, width);
    std::memcpy(out, ParcelAddr + kParcelDataStart + s.offset, static_cast<std::size_t>(n));
}

void TNXParcel::PutText(std::string_view name, std::int8_t type, std::string_view bytes,
                        std::uint8_t dir) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw Exception("Reallocate memory block failed!");
    }
    const auto n = static_cast<std::int32_t>(bytes.size());
    std::uint8_t* p = PlaceGoods(name, type, n, dir, false);
    // An empty text still creates or shrinks the goods to zero bytes; only the copy is skipped.
    if (p != nullptr && n > 0) std::memcpy(p, bytes.data(), bytes.size());
}

std::string TNXParcel::GoodsBytesText(std::string_view name, int codePage) const {
    const std::int32_t i = IndexOfGoods(name);
    if (i < 0) return {};
    const Slot s = ReadSlot(i);
    if (s.size <= 0) return {};
    const auto* p = reinterpret_cast<const char*>(ParcelAddr + kParcelDataStart + s.offset);
    // Decodes with the caller's code page, not the parcel's CodePage.
    return platform::BytesToText(std::string_view(p, static_cast<std::size_t>(s.size)), codePage);
}

bool TNXParcel::PutBlock(std::string_view name, const void* body, std::int32_t size,
                         std::uint8_t dir) {
    if (size < 0 || (size > 0 && body == nullptr)) return false;
    // Growth failures thrown by AddGoods or ResizeGoods become a false result here; a size
    // mismatch with the stored goods is resized rather than refused.
    try {
        std::uint8_t* p = PlaceGoods(name, kGoodsBlock, size, dir, false);
        if (p == nullptr) return false;
        if (size > 0) std::memcpy(p, body, static_cast<std::size_t>(size));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace nx
