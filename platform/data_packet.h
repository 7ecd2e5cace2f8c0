#pragma once

// The saved form of a client data set (a "data packet"), binary and XML, as a plain table:
// field descriptors, and one slot per field and row pointing at the value's bytes in one
// byte store. Values stay in the packet's own binary encoding, so a loaded packet costs one
// copy of its records plus four bytes per cell, and the writer can copy them back unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class MemoryStream;

// Data-access failures; callers that report them as text use ClassName() + "-" + what().
class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* ClassName() const noexcept { return "EDatabaseError"; }
};

// A data packet that cannot be read or written.
class EDBClient : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
    const char* ClassName() const noexcept override { return "EDBClient"; }
};

enum class PacketType : std::uint8_t {
    kInt = 1,
    kUInt = 2,
    kBool = 3,
    kFloat = 4,
    kBcd = 5,
    kDate = 6,
    kTime = 7,
    kTimeStamp = 8,
    kZString = 9,
    kUnicode = 10,
    kBytes = 11,
    kDateTime = 17,
    kFmtBcd = 18,
    kSingle = 27,
};

inline constexpr std::uint16_t kFieldHidden = 0x01;
inline constexpr std::uint16_t kFieldReadOnly = 0x02;
inline constexpr std::uint16_t kFieldRequired = 0x04;
inline constexpr std::uint16_t kFieldLink = 0x08;
inline constexpr std::uint16_t kFieldFromXml = 0x10;

inline constexpr std::size_t kBcdBytes = 18;

struct FieldDescriptor {
    std::string name;
    PacketType type = PacketType::kInt;
    // Value bytes, or for a varying value the width of its length prefix (1, 2 or 4).
    std::uint16_t size = 4;
    bool varying = false;
    std::uint16_t attributes = 0;
    std::int32_t width = -1;     // WIDTH property, -1 when absent
    std::int32_t decimals = -1;  // DECIMALS property, -1 when absent
    std::string subtype;         // SUBTYPE property
};

// True for a BYTES field that holds a memo (its bytes are text).
bool IsMemo(const FieldDescriptor& field);
bool IsWideMemo(const FieldDescriptor& field);
// The XML form's fieldtype name ("string", "i4", "dateTime", ...).
const char* XmlFieldType(const FieldDescriptor& field);

inline constexpr std::uint32_t kNullCell = 0xFFFFFFFF;
// A blob length with this bit carries no bytes: the value was not fetched.
inline constexpr std::uint32_t kBlobUnavailable = 0x80000000;

struct PacketTable {
    std::vector<FieldDescriptor> fields;
    // Width of the length prefix of each varying field's values in `store` (the packet's own
    // prefix for binary packets, 4 for values put by XML or by the program).
    std::vector<std::uint8_t> storePrefix;
    std::vector<std::uint8_t> store;
    std::vector<std::uint32_t> cells;  // row-major, rowCount × fields.size(); kNullCell = NULL
    std::size_t rowCount = 0;
    // Code page of ZSTRING and memo bytes in `store`.
    int textCodePage = 0;
    std::int32_t lcid = 0;  // 0 = none
    std::vector<std::uint16_t> defaultOrder;

    std::uint32_t Cell(std::size_t row, std::size_t field) const {
        return cells[row * fields.size() + field];
    }
    // The bytes of a non-NULL value (for a varying value, without its prefix).
    std::string_view ValueBytes(std::size_t field, std::uint32_t cell) const;
    // True when a blob value's bytes were not fetched.
    bool Unavailable(std::size_t field, std::uint32_t cell) const;
};

// What a loaded packet may cost: its value bytes plus four bytes per cell (twice when a
// change log must be resolved). A packet of few bytes can still name a vast number of NULL
// cells, so the reader refuses one past the budget before it allocates the cells.
inline constexpr std::size_t kDefaultPacketMemoryBudget = std::size_t{1} << 30;
void SetPacketMemoryBudget(std::size_t bytes);
std::size_t PacketMemoryBudget();

// Reads a binary or XML packet (told apart by their first bytes). Raises EDBClient with a
// message naming what is wrong; nothing outside `data` is read, no allocation exceeds a
// small multiple of its size, and a packet past PacketMemoryBudget() is refused in Chinese.
PacketTable ReadDataPacket(std::span<const std::uint8_t> data);
PacketTable ReadBinaryPacket(std::span<const std::uint8_t> data);
PacketTable ReadXmlPacket(std::span<const std::uint8_t> data);

// Writes the binary form at the stream's position as the component writes it with
// SaveToFile: plain rows, no change log, strings in the code page of the LCID (or the system
// ANSI code page without one).
// Raises EDBClient for a value the form cannot hold.
void WriteBinaryPacket(const PacketTable& table, MemoryStream& stream);

// ---- value helpers shared by the reader, the writer and the data set ----

// Days since 0001-01-01 (= day 1) and milliseconds within the day, as Delphi's TTimeStamp.
struct TimeStamp {
    std::int32_t date = 0;
    std::int32_t time = 0;
};
inline constexpr std::int32_t kDelphiEpochDay = 693594;  // 1899-12-30
inline constexpr std::int32_t kMaxDay = 3652059;         // 9999-12-31
inline constexpr std::int32_t kMsPerDay = 86400000;

std::int32_t DayNumber(int year, unsigned month, unsigned day);
void DayToDate(std::int32_t dayNumber, int& year, unsigned& month, unsigned& day);
// Days since 1899-12-30 with the time as a fraction (Delphi TDateTime).
double TimeStampToDateTime(TimeStamp ts);
// False for NaN, infinities and values outside 0001-01-01 .. 9999-12-31 (ts untouched).
bool TryDateTimeToTimeStamp(double dateTime, TimeStamp& ts);
// Raises EDatabaseError where TryDateTimeToTimeStamp gives false.
TimeStamp DateTimeToTimeStamp(double dateTime);
// "yyyy-mm-dd", "hh:nn:ss", "yyyy-mm-dd hh:nn:ss".
std::string FormatDate(std::int32_t dayNumber);
std::string FormatTime(std::int32_t msOfDay);
std::string FormatTimeStamp(TimeStamp ts);

// The 18 stored bytes of a BCD value: validity and exact text ("-1234.56"); with
// trimZeros the fraction loses its trailing zeros (and the point when it empties).
bool BcdValid(const std::uint8_t* bcd);
std::string BcdToText(const std::uint8_t* bcd, bool trimZeros = false);
// Parses "[-]digits[.digits]"; false when it is not a number or needs more than 32 digits.
bool TextToBcd(std::string_view text, std::uint8_t* bcd);

std::string Base64Encode(std::string_view bytes);
// False on characters outside the standard alphabet or bad padding.
bool Base64Decode(std::string_view text, std::string& out);

// Windows ANSI code page of a locale id; 0 when the locale has none (Unicode-only).
int AnsiCodePageOfLcid(std::uint32_t lcid);
// The code page a packet's ANSI strings are in: the LCID's, or the system ANSI code page.
int PacketCodePage(std::int32_t lcid);

// UTF-16LE bytes <-> UTF-8 text; invalid sequences become U+FFFD.
std::string Utf16ToUtf8(std::string_view utf16le);
std::string Utf8ToUtf16(std::string_view utf8);

}  // namespace platform
