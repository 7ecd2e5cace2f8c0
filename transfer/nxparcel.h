#pragma once

// TNXParcel: named, typed values ("goods") in one memory block that grows in pages, exchanged
// as one contiguous byte image.
//
// Block layout (offsets from the block start):
//   0      32 bytes of header room, where the image header is written in place
//   32     the directory, 128 slots of 40 bytes; slot k lies at 5112 - 40 * k
//   5152   the data area, ParcelSize bytes, the goods' data in slot order without gaps
// Directory entry: name (30 bytes, at most 29 used, zero-filled, in the parcel code page),
// direction byte, type code, data offset (int32, from the data area), data size (int32).
// The image is the block's own bytes from 5144 - 40 * N on, behind an 8-byte header
// (N as uint16, code page as uint16, ParcelSize as int32), so saving and loading touch no entry.
//
// Put procedures raise nx::Exception with the fixed messages "Out of memory!",
// "Reallocate memory block failed!" and "Goods count out of limit(128)."; Boolean operations
// never raise. A put under a name that holds a goods of another type code changes nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_stream.h"
#include "transfer/nxexception.h"

namespace platform {
class ClientDataSet;
}

namespace nx {

class TNXFish;
class TNXTable;

// Type codes of the goods.
inline constexpr std::int8_t kGoodsNull = 0;
inline constexpr std::int8_t kGoodsByte = 1;
inline constexpr std::int8_t kGoodsShortInt = 2;
inline constexpr std::int8_t kGoodsWord = 3;
inline constexpr std::int8_t kGoodsSmallInt = 4;
inline constexpr std::int8_t kGoodsLongWord = 5;
inline constexpr std::int8_t kGoodsInteger = 6;
inline constexpr std::int8_t kGoodsInt64 = 7;
inline constexpr std::int8_t kGoodsUInt64 = 8;
inline constexpr std::int8_t kGoodsBoolean = 11;
inline constexpr std::int8_t kGoodsByteBool = 12;
inline constexpr std::int8_t kGoodsWordBool = 13;
inline constexpr std::int8_t kGoodsLongBool = 14;
inline constexpr std::int8_t kGoodsSingle = 21;
inline constexpr std::int8_t kGoodsReal = 23;
inline constexpr std::int8_t kGoodsDouble = 24;
inline constexpr std::int8_t kGoodsComp = 25;
inline constexpr std::int8_t kGoodsCurrency = 26;
inline constexpr std::int8_t kGoodsExtended = 27;
inline constexpr std::int8_t kGoodsDateTime = 28;
inline constexpr std::int8_t kGoodsDate = 29;
inline constexpr std::int8_t kGoodsTime = 30;
inline constexpr std::int8_t kGoodsAnsiString = 32;  // also encrypted strings
inline constexpr std::int8_t kGoodsString = 34;      // UTF-8; also scrambled strings
inline constexpr std::int8_t kGoodsBlock = 41;       // bytes, streams, nested parcels, data sets

inline constexpr std::int32_t kMaxGoods = 128;
inline constexpr std::int32_t kParcelPageSize = 8192;
inline constexpr std::int32_t kParcelDataStart = 5152;
inline constexpr std::int32_t kGoodsEntrySize = 40;
inline constexpr std::int32_t kGoodsNameBytes = 29;
inline constexpr std::int32_t kParcelHeaderSize = 8;

// Boolean kinds that keep the caller's value unchanged: 0 is false, anything else true.
using ByteBool = std::uint8_t;
using WordBool = std::uint16_t;
using LongBool = std::uint32_t;

// A fixed-point amount with four decimals, held as amount x 10,000.
struct Currency {
    std::int64_t scaled = 0;
    friend bool operator==(Currency, Currency) = default;
};

// Dates and times: days since 1899-12-30, the fraction being the time of day.
using DateTime = double;

// The library's default parcel key, which every new parcel takes as its EncryptKey. The
// setter ignores a key of no characters or of more than 56 and then returns false.
std::string DefaultEncryptKey();
bool SetDefaultEncryptKey(std::string_view key);

// Largest block, in bytes, a parcel will allocate; 0 (the default) leaves the limit to the
// platform. Lets tests reach the out-of-memory paths.
void SetParcelBlockLimit(std::size_t bytes);
std::size_t ParcelBlockLimit();

class TNXParcel {
public:
    TNXParcel();
    // Allocates Pages pages at once; when that fails the parcel simply has no block.
    explicit TNXParcel(std::int32_t Pages);
    ~TNXParcel();
    TNXParcel(const TNXParcel&) = delete;
    TNXParcel& operator=(const TNXParcel&) = delete;

    std::int32_t GoodsCount() const { return fGoodsCount; }
    std::int32_t ParcelSize() const { return fParcelSize; }
    std::int32_t GetParcelPages() const { return ParcelPages; }
    std::int32_t GetCodePage() const { return CodePage; }

    const std::string& EncryptKey() const { return fEncryptKey; }
    // Ignores a key of no characters, of more than 56, or equal to the current one. An existing
    // cipher object is re-keyed with the key's bytes in the parcel code page; when those exceed
    // 56 its EKeyError passes to the caller, the new key having been taken all the same.
    void SetEncryptKey(std::string_view Value);

    // Empties the parcel and frees the block and the cipher object; EncryptKey, code page and
    // LastError stay.
    void Clear();
    // Empties the parcel and keeps the block.
    void Clear2();
    // Empties the parcel and resizes the block to LeftPages pages (0 frees it). A failed
    // allocation or resize, or a negative count, is not reported.
    void ClearGoods(std::int32_t LeftPages);

    // Directory. A name is found by comparing it, untrimmed and without regard to case, with
    // each stored name trimmed of characters up to blank; the lowest slot wins.
    bool GoodsExists(std::string_view GoodsName) const;
    std::string GetGoodsName(std::int32_t GoodsIndex) const;
    std::uint8_t GetGoodsDirection(std::string_view GoodsName) const;
    std::uint8_t GetGoodsDirection(std::int32_t GoodsIndex) const;
    std::int32_t GetGoodsSize(std::string_view GoodsName) const;
    std::int32_t GetGoodsSize(std::int32_t GoodsIndex) const;
    std::int8_t GetGoodsType(std::string_view GoodsName) const;
    std::int8_t GetGoodsType(std::int32_t GoodsIndex) const;
    void SetGoodsDirection(std::string_view GoodsName, std::uint8_t GoodsDir);
    void RemoveGoods(std::string_view GoodsName);
    // The bytes of the goods in a slot, inside the block: valid until the parcel next changes.
    std::span<const std::uint8_t> GetGoodsData(std::int32_t GoodsIndex) const;

    // The image, prepared in place inside the block; DataLength is its length. The address is
    // valid until the parcel next changes. Null without a block. GetDataAddress2 gives the
    // length-prefixed image.
    const std::uint8_t* GetDataAddress();
    const std::uint8_t* GetDataAddress2();

    // Fixed-width goods. Gets give 0 when the name is not found and read the goods' bytes
    // whatever its type code; bytes a short goods lacks read as zero.
    void PutNullGoods(std::string_view GoodsName, std::uint8_t GoodsDir);
    void PutByteGoods(std::string_view GoodsName, std::uint8_t GoodsBody, std::uint8_t GoodsDir);
    std::uint8_t GetByteGoods(std::string_view GoodsName) const;
    void PutShortIntGoods(std::string_view GoodsName, std::int8_t GoodsBody, std::uint8_t GoodsDir);
    std::int8_t GetShortIntGoods(std::string_view GoodsName) const;
    void PutWordGoods(std::string_view GoodsName, std::uint16_t GoodsBody, std::uint8_t GoodsDir);
    std::uint16_t GetWordGoods(std::string_view GoodsName) const;
    void PutSmallIntGoods(std::string_view GoodsName, std::int16_t GoodsBody,
                          std::uint8_t GoodsDir);
    std::int16_t GetSmallIntGoods(std::string_view GoodsName) const;
    void PutLongWordGoods(std::string_view GoodsName, std::uint32_t GoodsBody,
                          std::uint8_t GoodsDir);
    std::uint32_t GetLongWordGoods(std::string_view GoodsName) const;
    void PutIntegerGoods(std::string_view GoodsName, std::int32_t GoodsBody, std::uint8_t GoodsDir);
    std::int32_t GetIntegerGoods(std::string_view GoodsName) const;
    void PutInt64Goods(std::string_view GoodsName, std::int64_t GoodsBody, std::uint8_t GoodsDir);
    std::int64_t GetInt64Goods(std::string_view GoodsName) const;
    void PutUInt64Goods(std::string_view GoodsName, std::uint64_t GoodsBody, std::uint8_t GoodsDir);
    std::uint64_t GetUInt64Goods(std::string_view GoodsName) const;
    void PutBooleanGoods(std::string_view GoodsName, bool GoodsBody, std::uint8_t GoodsDir);
    bool GetBooleanGoods(std::string_view GoodsName) const;
    void PutByteBoolGoods(std::string_view GoodsName, ByteBool GoodsBody, std::uint8_t GoodsDir);
    ByteBool GetByteBoolGoods(std::string_view GoodsName) const;
    void PutWordBoolGoods(std::string_view GoodsName, WordBool GoodsBody, std::uint8_t GoodsDir);
    WordBool GetWordBoolGoods(std::string_view GoodsName) const;
    void PutLongBoolGoods(std::string_view GoodsName, LongBool GoodsBody, std::uint8_t GoodsDir);
    LongBool GetLongBoolGoods(std::string_view GoodsName) const;
    void PutSingleGoods(std::string_view GoodsName, float GoodsBody, std::uint8_t GoodsDir);
    float GetSingleGoods(std::string_view GoodsName) const;
    void PutRealGoods(std::string_view GoodsName, double GoodsBody, std::uint8_t GoodsDir);
    double GetRealGoods(std::string_view GoodsName) const;
    void PutDoubleGoods(std::string_view GoodsName, double GoodsBody, std::uint8_t GoodsDir);
    double GetDoubleGoods(std::string_view GoodsName) const;
    void PutCompGoods(std::string_view GoodsName, std::int64_t GoodsBody, std::uint8_t GoodsDir);
    std::int64_t GetCompGoods(std::string_view GoodsName) const;
    void PutCurrencyGoods(std::string_view GoodsName, Currency GoodsBody, std::uint8_t GoodsDir);
    Currency GetCurrencyGoods(std::string_view GoodsName) const;
    // Stored as the 10-byte x87 extended form.
    void PutExtendedGoods(std::string_view GoodsName, double GoodsBody, std::uint8_t GoodsDir);
    double GetExtendedGoods(std::string_view GoodsName) const;
    void PutDateTimeGoods(std::string_view GoodsName, DateTime GoodsBody, std::uint8_t GoodsDir);
    DateTime GetDateTimeGoods(std::string_view GoodsName) const;
    void PutDateGoods(std::string_view GoodsName, DateTime GoodsBody, std::uint8_t GoodsDir);
    DateTime GetDateGoods(std::string_view GoodsName) const;
    void PutTimeGoods(std::string_view GoodsName, DateTime GoodsBody, std::uint8_t GoodsDir);
    DateTime GetTimeGoods(std::string_view GoodsName) const;

    // Text goods: String in UTF-8, AnsiString in the parcel code page, both through the
    // system ANSI code page. Gets give empty text when the name is not found.
    void PutStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                        std::uint8_t GoodsDir);
    std::string GetStringGoods(std::string_view GoodsName) const;
    void PutAnsiStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                            std::uint8_t GoodsDir);
    std::string GetAnsiStringGoods(std::string_view GoodsName) const;

    // Block goods. Puts return false for another type code under the name, a negative size or
    // any failure inside. GoodsBody must not point into this parcel's own block.
    bool PutMemoryBlockGoods(std::string_view GoodsName, const void* GoodsBody,
                             std::int32_t BlockSize, std::uint8_t GoodsDir);
    // A copy of the bytes, owned by the caller; null when not found or empty.
    std::unique_ptr<std::uint8_t[]> GetMemoryBlockGoods(std::string_view GoodsName) const;
    // Copies the bytes to DataPtr, which has room for GetGoodsSize bytes; false when not found.
    bool GetMemoryBlockGoods(std::string_view GoodsName, void* DataPtr) const;
    bool PutBytesGoods(std::string_view GoodsName, std::span<const std::uint8_t> GoodsBody,
                       std::uint8_t GoodsDir);
    std::vector<std::uint8_t> GetBytesGoods(std::string_view GoodsName) const;
    // Reads BlockSize bytes from the open file descriptor at its position straight into the
    // parcel. A short read still stores BlockSize bytes (the missing ones zero) and gives false.
    bool PutFileBlockGoods(std::string_view GoodsName, int FHandle, std::int32_t BlockSize,
                           std::uint8_t GoodsDir);
    // Writes the bytes to the open file descriptor at its position; true when all were written.
    bool GetFileBlockGoods(std::string_view GoodsName, int fHandle) const;
    // Stores the stream's whole content (a null stream stores nothing) and leaves its
    // position at 0.
    bool PutStreamGoods(std::string_view GoodsName, platform::MemoryStream* GoodsBody,
                        std::uint8_t GoodsDir);
    // Replaces the stream's content with the bytes, leaving the position at the end.
    bool GetStreamGoods(std::string_view GoodsName, platform::MemoryStream& aStream) const;
    bool PutParcelGoods(std::string_view GoodsName, const TNXParcel& GoodsBody,
                        std::uint8_t GoodsDir);
    bool GetParcelGoods(std::string_view GoodsName, TNXParcel& aParcel) const;

    // Encrypted strings: Blowfish (ECB) cipher text of the parcel code page bytes, in the
    // cipher's text form, stored under the AnsiString code. The cipher object is created and
    // keyed from EncryptKey (code page 936) on first use; a key of more than 56 bytes raises
    // its EKeyError out of both. Empty text puts nothing; the get gives empty text when the
    // name is not found or the bytes do not decrypt.
    void PutEncryptStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                               std::uint8_t GoodsDir);
    std::string GetEncryptStringGoods(std::string_view GoodsName);
    // Scrambled strings: the scrambler's hexadecimal text keyed with EncryptKey, stored under
    // the String code. The get gives empty text on any failure.
    void PutDesStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                           std::uint8_t GoodsDir);
    std::string GetDesStringGoods(std::string_view GoodsName) const;
    // Data sets as block goods: a client data set in its binary packet form, a memory table in
    // its stream form. GetCDSGoods reports why it failed in LastError.
    bool PutCDSGoods(std::string_view GoodsName, const platform::ClientDataSet& GoodsBody,
                     std::uint8_t GoodsDir);
    bool GetCDSGoods(std::string_view GoodsName, platform::ClientDataSet& aCds);
    bool PutTableGoods(std::string_view GoodsName, const TNXTable& GoodsBody,
                       std::uint8_t GoodsDir);
    // Closes the table, then loads it from the goods.
    bool GetTableGoods(std::string_view GoodsName, TNXTable& aTable) const;

    // Saving. SaveToBytes and SaveToBytesWithLength need a block (a parcel that never held
    // goods has none) and otherwise give false.
    bool SaveToStream(platform::MemoryStream& aStream) const;
    bool SaveToMemory(void* aPtr) const;
    bool SaveToBytes(std::vector<std::uint8_t>& Bytes);
    bool SaveToBytesWithLength(std::vector<std::uint8_t>& Bytes);
    bool SaveToFile(const std::filesystem::path& aFile) const;

    // Loading replaces the whole content, code page included; EncryptKey stays. A refused
    // image leaves an empty parcel. The stream, file and compressed stream forms report why
    // in LastError; the others leave it alone.
    bool LoadFromStream(platform::MemoryStream& aStream);
    // The caller guarantees the 8 + 40 * N + S bytes the header announces. An image from this
    // parcel's own GetDataAddress loads; any other pointer into its block is not allowed.
    bool LoadFromMemory(const void* aPtr);
    bool LoadFromBytes(std::span<const std::uint8_t> Bytes);
    bool LoadFromBytesWithLength(std::span<const std::uint8_t> Bytes);
    bool LoadFromRawByteString(std::string_view RawStr);
    bool LoadFromRawByteStringWithLength(std::string_view RawStr);
    bool LoadFromFile(const std::filesystem::path& aFile);

    // The image as one LZO1X block.
    bool LzoToStream(platform::MemoryStream& aStream) const;
    bool UnlzoFromStream(const platform::MemoryStream& aStream);
    bool LzoToBytes(std::vector<std::uint8_t>& Str);
    bool UnlzoFromBytes(std::span<const std::uint8_t> Str);

    // Message of the most recent reported failure; a later success does not clear it.
    std::string LastError;
    // Length of the image last prepared by GetDataAddress or GetDataAddress2.
    std::int32_t DataLength = 0;

private:
    struct Slot;

    std::uint8_t* SlotAddress(std::int32_t index) const;
    Slot ReadSlot(std::int32_t index) const;
    std::string SlotName(std::int32_t index) const;
    std::int32_t IndexOfGoods(std::string_view name) const;
    void WriteGoodsName(std::int32_t index, std::string_view name);
    static std::int64_t PageCeil(std::int64_t n);
    bool AllocPages(std::int64_t bytes);
    bool ResizeBlock(std::int64_t bytes);
    void FreeBlock();

    // Adds or replaces a goods of n bytes and returns where its bytes go; null when the name
    // holds another type code. Raises the put exceptions; a failure leaves the parcel as it was.
    std::uint8_t* PlaceGoods(std::string_view name, std::int8_t type, std::int32_t n,
                             std::uint8_t dir, bool fixedWidth);
    std::uint8_t* AddGoods(std::string_view name, std::int8_t type, std::int32_t n,
                           std::uint8_t dir, bool fixedWidth);
    std::uint8_t* ResizeGoods(std::int32_t index, std::int32_t n);
    template <typename T>
    void PutValue(std::string_view name, std::int8_t type, T value, std::uint8_t dir);
    template <typename T>
    T GetValue(std::string_view name) const;
    void PutFixed(std::string_view name, std::int8_t type, const std::uint8_t* bytes, int width,
                  std::uint8_t dir);
    void ReadFixed(std::string_view name, std::uint8_t* out, int width) const;
    void PutText(std::string_view name, std::int8_t type, std::string_view bytes, std::uint8_t dir);
    std::string GoodsBytesText(std::string_view name, int codePage) const;
    bool PutBlock(std::string_view name, const void* body, std::int32_t size, std::uint8_t dir);
    TNXFish& Cipher();

    // Loads one image from data, of which `available` bytes are readable. `report` writes
    // LastError. On return `consumed` holds the bytes taken from data.
    bool LoadImage(const std::uint8_t* data, std::size_t available, bool report,
                   std::size_t& consumed);
    bool ImageIsConsistent() const;
    void Refuse(bool report, std::string message);

    std::string fEncryptKey;
    std::int32_t fGoodsCount = 0;
    std::int32_t fParcelSize = 0;
    std::uint8_t* ParcelAddr = nullptr;
    std::int32_t ParcelPages = 0;
    int CodePage;
    std::vector<std::uint8_t> Buffer;  // scratch copy of a stream being put
    std::unique_ptr<TNXFish> Fish;     // cipher of the encrypted strings, made on first use
};

}  // namespace nx
