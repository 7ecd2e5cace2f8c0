/*
 * Keeps a table of fixed-size records in one byte vector, DataArea. The header region at its start
 * holds the field definitions, laid out backward from the header's end, and records of fRecordSize
 * bytes are packed right after it. A schema is built with AddFieldDef and then activated with
 * Open. fRecNo moves between -1 (before the first record) and fRecordCount (past the last). Values
 * are read from the current record but written only between Append or Edit and Post or cancel.
 * Each change to the table goes through Changed, which bumps fChanges and drops the filter. Locate
 * and SetFilter walk the records through OnCompareRecord, and the stream form stores the
 * definitions and records as one block behind three counts.
 */
#include "transfer/NXTable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace nx {
namespace {

// Layout of a definition: bytes 0 to 53 hold up to 27 little-endian UTF-16 name units, byte 54 the
// type, bytes 55 to 58 the size in bytes and bytes 59 to 62 the offset within a record.
constexpr std::int32_t kNameBytes = 54;
constexpr std::int32_t kTypeByte = 54;
constexpr std::int32_t kSizeBytes = 55;
constexpr std::int32_t kOffsetBytes = 59;
// The stream header holds three little-endian int32 values: field count, record count and record
// size.
constexpr std::int32_t kStreamHeader = 12;
constexpr char16_t kReplacement = 0xFFFD;

// The bytes are assembled explicitly, so the result is little-endian on any host.
std::int32_t LoadInt32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

void StoreInt32(std::uint8_t* p, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Storage size of a fixed-width type; 0 for ftString and unknown codes.
std::int32_t FixedSize(std::uint8_t code) {
    switch (code) {
        case ftBoolean:
        case ftShortint:
        case ftByte:
            return 1;
        case ftSmallint:
        case ftWord:
            return 2;
        case ftInteger:
        case ftLongWord:
            return 4;
        case ftFloat:
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftLargeint:
            return 8;
        default:
            return 0;
    }
}

// UTF-8 to UTF-16 code units; every malformed byte becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1Fu;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0Fu;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07u;
            len = 4;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the input fails here, before any byte past the end is
        // read.
        bool ok = i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            ok = (d & 0xC0) == 0x80;
            // Example: C3 A9 gives cp = 0x03 << 6 | 0x29 = 0xE9.
            cp = cp << 6 | (d & 0x3Fu);
        }
        // Rejects overlong three- and four-byte forms, encoded surrogates and anything above
        // U+10FFFF.
        ok = ok && !(len == 3 && cp < 0x800) && !(cp >= 0xD800 && cp <= 0xDFFF) &&
             !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (!ok) {
            out.push_back(kReplacement);
            // Only the lead byte is skipped, so each byte after it is tried again as the start of
            // a new sequence.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // Example: U+1F600 becomes 0xF600 after the subtraction, and then the pair D83D DE00.
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// `units` little-endian UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::uint8_t* p, std::size_t units) {
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = p[2 * i] | char32_t{p[2 * i + 1]} << 8;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t v = p[2 * i + 2] | char32_t{p[2 * i + 3]} << 8;
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        // A high surrogate with no low one after it, or a low surrogate on its own, is written as
        // U+FFFD.
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{kReplacement} : u);
    }
    return out;
}

// Only a to z are folded, so names that differ in any other letter's case do not match.
char16_t FoldAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

}  // namespace

bool IsTableFieldType(std::uint8_t code) {
    return code == ftString || FixedSize(code) > 0;
}

// The area starts as the zeroed header alone, with no records.
TNXTable::TNXTable() : DataArea(kHeaderSize, 0) {}

// ---- schema ----

std::uint8_t* TNXTable::DefAddress(std::int32_t index) {
    // Definition 0 takes the last kFieldDefSize bytes of the header, definition 1 the block before
    // it, and so on.
    return DataArea.data() + kHeaderSize - kFieldDefSize * (index + 1);
}

const std::uint8_t* TNXTable::DefAddress(std::int32_t index) const {
    return DataArea.data() + kHeaderSize - kFieldDefSize * (index + 1);
}

bool TNXTable::FieldAt(std::int32_t index, FieldInfo& info) const {
    // Indexes past fFieldCount are refused, even though older definition bytes may still sit in
    // the header.
    if (index < 0 || index >= fFieldCount) return false;
    const std::uint8_t* d = DefAddress(index);
    info = FieldInfo{LoadInt32(d + kSizeBytes), LoadInt32(d + kOffsetBytes)};
    return true;
}

void TNXTable::AddFieldDef(std::string_view FieldName, TFieldType FieldType,
                           std::int32_t FieldSize) {
    // A definition past kMaxFields is dropped without any signal to the caller.
    if (fFieldCount >= kMaxFields) return;
    // Records laid out for the old record size would be misread under the new one.
    if (fActive && fRecordCount > 0) return;
    std::uint8_t* d = DefAddress(fFieldCount);
    std::memset(d, 0, kNameBytes);
    std::u16string name = Utf8ToUtf16(FieldName);
    // Longer names are cut to kMaxNameChars UTF-16 units; the rest of the name bytes stay zero
    // from the memset.
    if (name.size() > static_cast<std::size_t>(kMaxNameChars)) name.resize(kMaxNameChars);
    for (std::size_t i = 0; i < name.size(); ++i) {
        d[2 * i] = static_cast<std::uint8_t>(name[i]);
        d[2 * i + 1] = static_cast<std::uint8_t>(name[i] >> 8);
    }
    d[kTypeByte] = static_cast<std::uint8_t>(FieldType);
    // An unknown type leaves the slot half written; the next definition overwrites it.
    if (!IsTableFieldType(FieldType)) return;
    std::int64_t size = FixedSize(FieldType);
    if (FieldType == ftString) {
        // A string field needs a positive character count and takes two bytes per character.
        if (FieldSize <= 0) return;
        size = std::int64_t{FieldSize} * 2;
    }
    // The records must stay addressable with 32-bit offsets.
    if (fRecordSize + size > std::numeric_limits<std::int32_t>::max() - kHeaderSize) return;
    StoreInt32(d + kSizeBytes, static_cast<std::int32_t>(size));
    // Offsets follow the order of definition: an ftInteger and then an ftString of 10 characters
    // get offsets 0 and 4 and a record size of 24.
    StoreInt32(d + kOffsetBytes, fRecordSize);
    // Byte 63 of the slot is cleared as well.
    d[63] = 0;
    ++fFieldCount;
    fRecordSize += static_cast<std::int32_t>(size);
}

std::int32_t TNXTable::FindFieldDef(std::string_view aFieldName) const {
    const std::u16string wanted = Utf8ToUtf16(aFieldName);
    // A wanted name longer than any stored name can be cannot match.
    if (wanted.size() > static_cast<std::size_t>(kMaxNameChars)) return -1;
    // Example: a stored "Id" matches "ID" and "id", but not "I", because the stored unit after the
    // 'I' is not zero.
    for (std::int32_t i = 0; i < fFieldCount; ++i) {
        const std::uint8_t* d = DefAddress(i);
        std::size_t k = 0;
        bool same = true;
        for (; k < wanted.size() && same; ++k) {
            const auto unit = static_cast<char16_t>(d[2 * k] | d[2 * k + 1] << 8);
            same = unit != 0 && FoldAscii(unit) == FoldAscii(wanted[k]);
        }
        // The stored name must end where the wanted one does.
        if (same && k < static_cast<std::size_t>(kNameBytes / 2) &&
            (d[2 * k] | d[2 * k + 1]) != 0) {
            same = false;
        }
        if (same) return i;
    }
    return -1;
}

bool TNXTable::GetFieldDef(std::int32_t aFieldIndex, std::string& FieldName, TFieldType& FieldType,
                           std::int32_t& FieldSize) const {
    FieldInfo info;
    if (!FieldAt(aFieldIndex, info)) return false;
    const std::uint8_t* d = DefAddress(aFieldIndex);
    std::size_t units = 0;
    // The stored name ends at its first zero unit, or after 27 units when every name byte is used.
    while (units < static_cast<std::size_t>(kNameBytes / 2) &&
           (d[2 * units] | d[2 * units + 1]) != 0) {
        ++units;
    }
    FieldName = Utf16ToUtf8(d, units);
    FieldType = static_cast<TFieldType>(d[kTypeByte]);
    // For a string, the byte size is halved back to the character count given to AddFieldDef.
    FieldSize = FieldType == ftString ? info.size / 2 : info.size;
    return true;
}

void TNXTable::GetFieldDef(std::string_view FieldName, std::int32_t& FieldIndex,
                           TFieldType& FieldType, std::int32_t& FieldSize) const {
    FieldIndex = FindFieldDef(FieldName);
    // When the name is not found, only FieldIndex (-1) is written; the other outputs keep their
    // values.
    if (FieldIndex < 0) return;
    std::string name;
    GetFieldDef(FieldIndex, name, FieldType, FieldSize);
}

bool TNXTable::GetFieldSizeOffset(std::int32_t aFieldIndex, std::int32_t& FieldSize,
                                  std::int32_t& FieldOffset) const {
    FieldInfo info;
    if (!FieldAt(aFieldIndex, info)) return false;
    FieldSize = info.size;
    FieldOffset = info.offset;
    return true;
}

// ---- opening and clearing ----

void TNXTable::Open() {
    if (fActive) return;
    // The filter is dropped even when Open then refuses an empty schema.
    StopFilter();
    if (fFieldCount < 1) return;
    fActive = true;
    if (OnTableOpened) OnTableOpened(*this);
}

void TNXTable::Close() {
    if (fActive) CloseRoutine();
}

// Unlike Close, this runs even on an inactive table, and it fires OnTableClosed each time.
void TNXTable::Clear() {
    CloseRoutine();
}

void TNXTable::SetActive(bool Value) {
    if (Value == fActive) return;
    if (Value) {
        Open();
    } else {
        Close();
    }
}

// Forgets the schema as well as the records; the definition bytes stay in the header, but with
// fFieldCount at 0 nothing reads them.
void TNXTable::CloseRoutine() {
    fActive = false;
    fFieldCount = 0;
    fRecordCount = 0;
    fRecordSize = 0;
    fRecNo = -1;
    fInAppend = false;
    fInEdit = false;
    DataArea.resize(kHeaderSize);
    Changed();
    if (OnTableClosed) OnTableClosed(*this);
}

// Keeps the schema and the active state, dropping only the records.
void TNXTable::ClearRecords() {
    DataArea.resize(kHeaderSize);
    fRecordCount = 0;
    fRecNo = -1;
    fInAppend = false;
    fInEdit = false;
    Changed();
}

// The filter's record numbers may no longer name the same records, so every change ends it.
void TNXTable::Changed() {
    ++fChanges;
    StopFilter();
}

// ---- records ----

void TNXTable::Append() {
    if (!fActive || fInAppend || fInEdit) return;
    // Example: 24-byte records with 3 stored need the header plus 96 bytes.
    const std::int64_t needed =
        kHeaderSize + (std::int64_t{fRecordCount} + 1) * std::int64_t{fRecordSize};
    if (needed > static_cast<std::int64_t>(DataArea.size())) {
        // The area grows by kGrowRecords records at a time, so most appends need no resize; the
        // capacity is DataArea's size and fRecordCount counts the records in use.
        const std::int64_t grown =
            static_cast<std::int64_t>(DataArea.size()) + std::int64_t{kGrowRecords} * fRecordSize;
        // The area is addressed with 32-bit sizes, as the stream form counts it.
        if (grown > std::numeric_limits<std::int32_t>::max()) throw std::bad_alloc();
        // Only the bytes added by this resize start at zero.
        DataArea.resize(static_cast<std::size_t>(grown), 0);
    }
    // The new record goes at the end and becomes current, so the setters write into it.
    fRecNo = fRecordCount;
    ++fRecordCount;
    fInAppend = true;
    Changed();
}

void TNXTable::Edit() {
    // Editing needs a current record and no append or edit already open.
    if (!fActive || fInAppend || fInEdit || fRecNo < 0 || fRecNo >= fRecordCount) return;
    fInEdit = true;
    Changed();
}

void TNXTable::Post() {
    if (!fInAppend && !fInEdit) return;
    fInAppend = false;
    fInEdit = false;
    Changed();
}

void TNXTable::cancel() {
    if (!fInAppend && !fInEdit) return;
    // Cancelling an append drops the last record by count alone and leaves the last remaining
    // record current, or -1 when none is left. Cancelling an edit keeps the values already
    // written, since they are written in place.
    if (fInAppend) {
        --fRecordCount;
        fRecNo = fRecordCount - 1;
    }
    fInAppend = false;
    fInEdit = false;
    Changed();
}

void TNXTable::Delete() {
    if (!fActive || fInAppend || fInEdit || fRecNo < 0 || fRecNo >= fRecordCount) return;
    std::uint8_t* records = DataArea.data() + kHeaderSize;
    const auto size = static_cast<std::size_t>(fRecordSize);
    const auto after = static_cast<std::size_t>(fRecordCount - fRecNo - 1);
    // Example: with 3 records and record 0 current, records 1 and 2 move down one slot; the count
    // becomes 2 and record 0 is still current, now holding the old record 1.
    std::memmove(records + static_cast<std::size_t>(fRecNo) * size,
                 records + static_cast<std::size_t>(fRecNo + 1) * size, after * size);
    --fRecordCount;
    // Deleting the last record makes the new last record current.
    if (fRecNo >= fRecordCount) fRecNo = fRecordCount - 1;
    Changed();
}

// ---- navigation ----

bool TNXTable::CanMove() const {
    // Navigation is frozen while an append or edit is open, so the record being written stays
    // current.
    return fActive && !fInAppend && !fInEdit;
}

void TNXTable::First() {
    if (CanMove()) fRecNo = fRecordCount > 0 ? 0 : -1;
}

void TNXTable::Last() {
    if (CanMove()) fRecNo = fRecordCount > 0 ? fRecordCount - 1 : -1;
}

void TNXTable::Next() {
    // Next can reach fRecordCount, the position past the last record, but never goes beyond it.
    if (CanMove() && fRecordCount > 0 && fRecNo < fRecordCount) ++fRecNo;
}

void TNXTable::Prior() {
    if (CanMove() && fRecordCount > 0 && fRecNo >= 0) --fRecNo;
}

void TNXTable::MoveBy(std::int32_t Distance) {
    if (!CanMove()) return;
    // The sum is taken in 64 bits so a large Distance cannot overflow before the clamp to -1
    // through fRecordCount.
    const std::int64_t to = std::int64_t{fRecNo} + Distance;
    fRecNo = static_cast<std::int32_t>(std::clamp<std::int64_t>(to, -1, fRecordCount));
}

void TNXTable::SetRecNo(std::int32_t Value) {
    // Unlike the other moves, this is not blocked by an open append or edit.
    fRecNo = std::clamp<std::int32_t>(Value, -1, fRecordCount);
}

bool TNXTable::Bof() const {
    // Bof is true on an inactive or empty table, and at position -1.
    return !(fActive && fRecordCount > 0 && fRecNo >= 0);
}

bool TNXTable::Eof() const {
    return !(fActive && fRecordCount > 0 && fRecNo < fRecordCount);
}

// ---- field values ----

const std::uint8_t* TNXTable::CurrentField(std::int32_t index, std::int32_t& size) const {
    FieldInfo info;
    // There must be a current record, not a position before or after the records, and a defined
    // field.
    if (fRecNo < 0 || fRecNo >= fRecordCount || !FieldAt(index, info)) return nullptr;
    size = info.size;
    return DataArea.data() + kHeaderSize +
           static_cast<std::size_t>(fRecNo) * static_cast<std::size_t>(fRecordSize) +
           static_cast<std::size_t>(info.offset);
}

std::uint8_t* TNXTable::WritableField(std::int32_t index, std::int32_t& size) {
    // A field can be written only while an append or edit is open.
    if (!fInAppend && !fInEdit) return nullptr;
    return const_cast<std::uint8_t*>(CurrentField(index, size));
}

void TNXTable::ReadValue(std::int32_t index, void* out, std::size_t width) const {
    // The output is zeroed first, then min(width, size) bytes are copied. Example: GetAsInteger on
    // a 2-byte ftSmallint field fills only the low two bytes, so -1 reads as 65535.
    std::memset(out, 0, width);
    std::int32_t size = 0;
    const std::uint8_t* p = CurrentField(index, size);
    if (p != nullptr) std::memcpy(out, p, std::min(width, static_cast<std::size_t>(size)));
}

void TNXTable::WriteValue(std::int32_t index, const void* in, std::size_t width) {
    std::int32_t size = 0;
    std::uint8_t* p = WritableField(index, size);
    if (p != nullptr) std::memcpy(p, in, std::min(width, static_cast<std::size_t>(size)));
}

// Values are little-endian in the record; the host is too.
static_assert(std::endian::native == std::endian::little);

template <typename T>
T TNXTable::Get(std::int32_t index) const {
    // Through ReadValue, a missing field or record yields zero.
    T value;
    ReadValue(index, &value, sizeof value);
    return value;
}

template <typename T>
void TNXTable::Put(std::int32_t index, T value) {
    WriteValue(index, &value, sizeof value);
}

template <>
bool TNXTable::Get<bool>(std::int32_t index) const {
    // Any nonzero stored byte reads as true.
    return Get<std::uint8_t>(index) != 0;
}

template <>
void TNXTable::Put<bool>(std::int32_t index, bool value) {
    Put<std::uint8_t>(index, value ? 1 : 0);
}

std::string TNXTable::GetAsString(std::int32_t aFieldIndex) const {
    std::int32_t size = 0;
    const std::uint8_t* p = CurrentField(aFieldIndex, size);
    if (p == nullptr) return {};
    // Trailing zero bytes are dropped in pairs. Example: a 6-byte field holding 41 00 42 00 00 00
    // has 3 trailing zeros, 2 of them are dropped, and 2 units give "AB".
    std::int32_t zeros = 0;
    while (zeros < size && p[size - 1 - zeros] == 0)
        ++zeros;
    const std::int32_t used = size - (zeros & ~1);
    return Utf16ToUtf8(p, static_cast<std::size_t>(used / 2));
}

void TNXTable::PutAsString(std::int32_t aFieldIndex, std::string_view Value) {
    std::int32_t size = 0;
    std::uint8_t* p = WritableField(aFieldIndex, size);
    if (p == nullptr) return;
    const std::u16string units = Utf8ToUtf16(Value);
    std::memset(p, 0, static_cast<std::size_t>(size));
    // The field is cleared and then filled byte by byte, little-endian. Example: a 10-byte field
    // keeps only the first 5 UTF-16 units of the value.
    const std::size_t n = std::min(units.size() * 2, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(units[i / 2] >> (8 * (i % 2)));
}

std::string TNXTable::GetAsString(std::string_view aFieldName) const {
    // An unknown name gives index -1, which FieldAt refuses, so the result is an empty string.
    return GetAsString(FindFieldDef(aFieldName));
}

void TNXTable::PutAsString(std::string_view aFieldName, std::string_view Value) {
    PutAsString(FindFieldDef(aFieldName), Value);
}

#define NX_TABLE_ACCESSORS(Kind, Type)                                    \
    Type TNXTable::GetAs##Kind(std::int32_t aFieldIndex) const {          \
        return Get<Type>(aFieldIndex);                                    \
    }                                                                     \
    Type TNXTable::GetAs##Kind(std::string_view aFieldName) const {       \
        return Get<Type>(FindFieldDef(aFieldName));                       \
    }                                                                     \
    void TNXTable::PutAs##Kind(std::int32_t aFieldIndex, Type Value) {    \
        Put<Type>(aFieldIndex, Value);                                    \
    }                                                                     \
    void TNXTable::PutAs##Kind(std::string_view aFieldName, Type Value) { \
        Put<Type>(FindFieldDef(aFieldName), Value);                       \
    }

// Each pair reads and writes by index or by name; an unknown name gives -1, so the getter returns
// 0 and the setter does nothing.
NX_TABLE_ACCESSORS(Boolean, bool)
NX_TABLE_ACCESSORS(Integer, std::int32_t)
NX_TABLE_ACCESSORS(Int64, std::int64_t)
NX_TABLE_ACCESSORS(SmallInt, std::int16_t)
NX_TABLE_ACCESSORS(ShortInt, std::int8_t)
NX_TABLE_ACCESSORS(LongWord, std::uint32_t)
NX_TABLE_ACCESSORS(Word, std::uint16_t)
NX_TABLE_ACCESSORS(Byte, std::uint8_t)
NX_TABLE_ACCESSORS(Float, double)
NX_TABLE_ACCESSORS(DateTime, double)
NX_TABLE_ACCESSORS(Date, double)
NX_TABLE_ACCESSORS(Time, double)

#undef NX_TABLE_ACCESSORS

std::vector<std::uint8_t> TNXTable::GetRecord() const {
    // Returns a copy of the current record's bytes, or nothing when no record is current.
    if (fRecNo < 0 || fRecNo >= fRecordCount) return {};
    const auto* p = DataArea.data() + kHeaderSize +
                    static_cast<std::size_t>(fRecNo) * static_cast<std::size_t>(fRecordSize);
    return {p, p + fRecordSize};
}

void TNXTable::PutRecord(std::span<const std::uint8_t> RecData) {
    // Unlike the field setters, this writes whether or not an append or edit is open; bytes past
    // fRecordSize in RecData are ignored.
    if (fRecNo < 0 || fRecNo >= fRecordCount) return;
    if (RecData.size() < static_cast<std::size_t>(fRecordSize)) return;
    std::memmove(DataArea.data() + kHeaderSize +
                     static_cast<std::size_t>(fRecNo) * static_cast<std::size_t>(fRecordSize),
                 RecData.data(), static_cast<std::size_t>(fRecordSize));
}

// ---- search and filter ----

bool TNXTable::Locate(std::int32_t ConditionTag) {
    // The walk starts at the first record; a match leaves that record current, and no match leaves
    // the position past the last record.
    if (!CanMove() || !OnCompareRecord) return false;
    bool Matched = false;
    First();
    // A test that starts an edit or closes the table would otherwise stop the walk forever.
    while (!Eof() && CanMove()) {
        OnCompareRecord(ConditionTag, Matched);
        if (Matched) return true;
        Next();
    }
    return false;
}

std::int32_t TNXTable::SetFilter(std::int32_t ConditionTag) {
    if (!CanMove() || !OnCompareRecord) return 0;
    // The earlier filter is cleared before any test, so it is gone even when this call returns 0.
    MatchedCount = 0;
    Matches.clear();
    ConditionId = ConditionTag;
    std::vector<std::int32_t> found;
    // Moving between records does not call Changed, so fChanges moves only when a test appends,
    // edits, deletes or clears.
    const std::uint64_t changes = fChanges;
    bool Matched = false;
    First();
    while (!Eof()) {
        OnCompareRecord(ConditionTag, Matched);
        // Record numbers gathered before the test changed the table name other records now.
        if (fChanges != changes || !CanMove()) return 0;
        if (Matched) found.push_back(fRecNo);
        Next();
    }
    // With no match, the position is left past the last record.
    if (found.empty()) return 0;
    Matches = std::move(found);
    MatchedCount = static_cast<std::int32_t>(Matches.size());
    CurrentMatchIndex = 0;
    MoveToMatch(0);
    return MatchedCount;
}

void TNXTable::StopFilter() {
    MatchedCount = 0;
    Matches.clear();
}

void TNXTable::MoveToMatch(std::int32_t position) {
    First();
    // After First sets the position to 0, MoveBy by the stored record number lands exactly on that
    // record.
    MoveBy(Matches[static_cast<std::size_t>(position)]);
}

void TNXTable::GotoFilteredFirst() {
    if (MatchedCount <= 0 || !CanMove()) return;
    CurrentMatchIndex = 0;
    MoveToMatch(CurrentMatchIndex);
}

void TNXTable::GotoFilteredNext() {
    // Moving past the last match does nothing.
    if (MatchedCount <= 0 || !CanMove() || CurrentMatchIndex >= MatchedCount - 1) return;
    ++CurrentMatchIndex;
    MoveToMatch(CurrentMatchIndex);
}

void TNXTable::GotoFilteredPrior() {
    if (MatchedCount <= 0 || !CanMove() || CurrentMatchIndex <= 0) return;
    --CurrentMatchIndex;
    MoveToMatch(CurrentMatchIndex);
}

void TNXTable::GotoFilteredLast() {
    if (MatchedCount <= 0 || !CanMove()) return;
    CurrentMatchIndex = MatchedCount - 1;
    MoveToMatch(CurrentMatchIndex);
}

void TNXTable::GotoFilteredRecord(std::int32_t aIndex) {
    if (aIndex < 0 || aIndex >= MatchedCount || !CanMove()) return;
    MoveToMatch(aIndex);
}

// ---- stream form ----

bool TNXTable::SaveToStream(platform::MemoryStream& aStream) const {
    // Writes the three counts, then the definitions from the highest index down to 0, then the
    // records, copied as one block.
    if (!fActive) return false;
    std::uint8_t counts[kStreamHeader];
    StoreInt32(counts, fFieldCount);
    StoreInt32(counts + 4, fRecordCount);
    StoreInt32(counts + 8, fRecordSize);
    const std::int64_t defs = std::int64_t{kFieldDefSize} * fFieldCount;
    const std::int64_t records = std::int64_t{fRecordSize} * fRecordCount;
    aStream.Clear();
    aStream.Write(counts, kStreamHeader);
    // The block starts defs bytes before the header's end, where the last definition lies, and
    // runs on through the records.
    aStream.Write(DataArea.data() + kHeaderSize - defs, defs + records);
    return true;
}

bool TNXTable::LoadFromStream(platform::MemoryStream& aStream) {
    aStream.SetPosition(0);
    std::uint8_t counts[kStreamHeader];
    // A stream shorter than the header fails here.
    if (aStream.Read(counts, kStreamHeader) != kStreamHeader) return false;
    const std::int32_t fieldCount = LoadInt32(counts);
    const std::int32_t recordCount = LoadInt32(counts + 4);
    const std::int32_t recordSize = LoadInt32(counts + 8);
    if (fieldCount < 1 || fieldCount > kMaxFields || recordCount < 0 || recordSize < 1) {
        return false;
    }
    const std::int64_t defs = std::int64_t{kFieldDefSize} * fieldCount;
    const std::int64_t records = std::int64_t{recordSize} * recordCount;  // < 2^62
    // The stream must hold exactly the counts, the definitions and the records, with no bytes
    // before or after.
    if (aStream.Size() != kStreamHeader + defs + records) return false;
    // The area must stay within 32-bit sizes, as Append requires.
    if (kHeaderSize + records > std::numeric_limits<std::int32_t>::max()) return false;

    // Definitions are checked where they lie in the stream, before the table is touched.
    const std::uint8_t* d = aStream.Memory() + kStreamHeader;
    for (std::int32_t i = 0; i < fieldCount; ++i) {
        const std::uint8_t* def = d + kFieldDefSize * i;
        const std::int64_t size = LoadInt32(def + kSizeBytes);
        const std::int64_t offset = LoadInt32(def + kOffsetBytes);
        // Each definition is checked, so their order in the stream does not matter; every field
        // must have a known type and lie within one record.
        if (!IsTableFieldType(def[kTypeByte]) || size < 0 || offset < 0 ||
            offset + size > recordSize) {
            return false;
        }
    }

    // The new area holds exactly the loaded records, so the next Append grows it.
    std::vector<std::uint8_t> area(static_cast<std::size_t>(kHeaderSize + records), 0);
    std::memcpy(area.data() + kHeaderSize - defs, d, static_cast<std::size_t>(defs + records));
    aStream.SetPosition(aStream.Size());

    // Nothing on the table changes until every check has passed; a failed load leaves the table as
    // it was.
    DataArea.swap(area);
    fFieldCount = fieldCount;
    fRecordCount = recordCount;
    fRecordSize = recordSize;
    fInAppend = false;
    fInEdit = false;
    // The first record, if there is one, becomes current.
    fRecNo = recordCount > 0 ? 0 : -1;
    fActive = true;
    ++fChanges;
    if (OnTableOpened) OnTableOpened(*this);
    StopFilter();
    return true;
}

bool TNXTable::SaveToFile(const std::filesystem::path& aFileName) const {
    try {
        platform::MemoryStream stream;
        if (!SaveToStream(stream)) return false;
        stream.SaveToFile(aFileName);
        return true;
    } catch (...) {
        return false;
    }
}

bool TNXTable::LoadFromFile(const std::filesystem::path& aFileName) {
    try {
        platform::MemoryStream stream;
        stream.LoadFromFile(aFileName);
        return LoadFromStream(stream);
    } catch (...) {
        return false;
    }
}

}  // namespace nx
