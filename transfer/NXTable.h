#pragma once

// TNXTable: a typed in-memory table in one contiguous data area.
//
// Data area: a 12288-byte header region, then the records, record r at 12288 + r * RecordSize.
// The header region holds the field definitions, 64 bytes each, from its end backwards:
// definition i lies at 12288 - 64 * (i + 1). A definition is the name (UTF-16LE, at most 26
// units, zero-filled, 54 bytes), the type code, the storage size and the offset inside the
// record (both int32 little-endian), and a reserved byte. Fields follow each other byte by byte.
//
// Stream form: field count, record count and record size (int32 little-endian), then the last
// 64 * field count bytes of the header region as they lie in memory (so the definitions come
// last field first), then the records; nothing else.
//
// The table never raises for bad input: operations whose condition does not hold do nothing,
// lookups of unknown names give -1, empty text or zero, refused loads give false. Running out of
// memory while the data area grows reaches the caller as std::bad_alloc.
//
// RecNo runs from -1 (before the first record) to RecordCount (after the last); only
// 0 <= RecNo < RecordCount names a current record. Values are written straight into the
// record: Post only ends the state, and cancel of an edit undoes nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_stream.h"

namespace nx {

// The accepted field types, with the codes of the data-access field-type enumeration.
enum TFieldType : std::uint8_t {
    ftString = 1,  // 2 bytes per character, UTF-16LE, zero-filled
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftDate = 9,  // ftDate, ftTime, ftDateTime: days since 1899-12-30 as a double
    ftTime = 10,
    ftDateTime = 11,
    ftLargeint = 25,
    ftLongWord = 42,
    ftShortint = 43,
    ftByte = 44,
};

// True for the thirteen codes above.
bool IsTableFieldType(std::uint8_t code);

class TNXTable;

using TTableOpenEvent = std::function<void(TNXTable& Sender)>;
using TTableCloseEvent = std::function<void(TNXTable& Sender)>;
// The record test of Locate and SetFilter: reads the current record through the table's get
// operations and sets Matched when it passes. ConditionTag says which condition to apply.
using TCompareRecordEvent = std::function<void(std::int32_t ConditionTag, bool& Matched)>;

class TNXTable {
public:
    static constexpr std::int32_t kHeaderSize = 12288;
    static constexpr std::int32_t kFieldDefSize = 64;
    static constexpr std::int32_t kMaxFields = 192;
    static constexpr std::int32_t kMaxNameChars = 26;
    static constexpr std::int32_t kGrowRecords = 100;

    TNXTable();
    TNXTable(const TNXTable&) = delete;
    TNXTable& operator=(const TNXTable&) = delete;

    bool Active() const { return fActive; }
    void SetActive(bool Value);
    std::int32_t FieldCount() const { return fFieldCount; }
    std::int32_t RecordCount() const { return fRecordCount; }
    std::int32_t RecNo() const { return fRecNo; }
    // Any state; clamped to -1 .. RecordCount.
    void SetRecNo(std::int32_t Value);
    bool InAppend() const { return fInAppend; }
    bool InEdit() const { return fInEdit; }
    std::int32_t RecordSize() const { return fRecordSize; }
    std::int32_t BufferSize() const { return static_cast<std::int32_t>(DataArea.size()); }
    std::span<const std::uint8_t> GetDataArea() const { return DataArea; }

    // Schema. FieldSize counts characters for ftString and is ignored for the other types.
    // Refused (nothing added): an unknown type, a string size of 0 or less, a 193rd field, a
    // record size beyond int32, and any field while the table is open and holds records.
    void AddFieldDef(std::string_view FieldName, TFieldType FieldType, std::int32_t FieldSize);
    // First field of that name, ASCII letters compared without regard to case; -1 when none.
    std::int32_t FindFieldDef(std::string_view aFieldName) const;
    // FieldSize in characters for ftString, in bytes otherwise. False (outputs untouched) for
    // an index outside the fields.
    bool GetFieldDef(std::int32_t aFieldIndex, std::string& FieldName, TFieldType& FieldType,
                     std::int32_t& FieldSize) const;
    // FieldIndex -1 (the rest untouched) when no field has that name.
    void GetFieldDef(std::string_view FieldName, std::int32_t& FieldIndex, TFieldType& FieldType,
                     std::int32_t& FieldSize) const;
    // Storage size and offset in bytes; false (outputs untouched) outside the fields.
    bool GetFieldSizeOffset(std::int32_t aFieldIndex, std::int32_t& FieldSize,
                            std::int32_t& FieldOffset) const;

    // Open needs at least one field; Close and Clear forget schema and records.
    void Open();
    void Close();
    void Clear();
    void ClearRecords();

    void Append();
    void Edit();
    void Post();
    void cancel();
    void Delete();

    // Navigation does nothing while the table is closed, appending or editing.
    void First();
    void Last();
    void Next();
    void Prior();
    void MoveBy(std::int32_t Distance);
    bool Bof() const;
    bool Eof() const;

    // Field values of the current record. Without a current record, or for an unknown field,
    // gets give empty text or zero and puts write nothing; puts need the append or edit state.
    // The typed operations are meant for fields of their own type; on a field of another
    // storage size they read and write only the bytes the field has (missing bytes read as
    // zero).
    std::string GetAsString(std::int32_t aFieldIndex) const;
    std::string GetAsString(std::string_view aFieldName) const;
    bool GetAsBoolean(std::int32_t aFieldIndex) const;
    bool GetAsBoolean(std::string_view aFieldName) const;
    std::int32_t GetAsInteger(std::int32_t aFieldIndex) const;
    std::int32_t GetAsInteger(std::string_view aFieldName) const;
    std::int64_t GetAsInt64(std::int32_t aFieldIndex) const;
    std::int64_t GetAsInt64(std::string_view aFieldName) const;
    std::int16_t GetAsSmallInt(std::int32_t aFieldIndex) const;
    std::int16_t GetAsSmallInt(std::string_view aFieldName) const;
    std::int8_t GetAsShortInt(std::int32_t aFieldIndex) const;
    std::int8_t GetAsShortInt(std::string_view aFieldName) const;
    std::uint32_t GetAsLongWord(std::int32_t aFieldIndex) const;
    std::uint32_t GetAsLongWord(std::string_view aFieldName) const;
    std::uint16_t GetAsWord(std::int32_t aFieldIndex) const;
    std::uint16_t GetAsWord(std::string_view aFieldName) const;
    std::uint8_t GetAsByte(std::int32_t aFieldIndex) const;
    std::uint8_t GetAsByte(std::string_view aFieldName) const;
    double GetAsFloat(std::int32_t aFieldIndex) const;
    double GetAsFloat(std::string_view aFieldName) const;
    double GetAsDateTime(std::int32_t aFieldIndex) const;
    double GetAsDateTime(std::string_view aFieldName) const;
    double GetAsDate(std::int32_t aFieldIndex) const;
    double GetAsDate(std::string_view aFieldName) const;
    double GetAsTime(std::int32_t aFieldIndex) const;
    double GetAsTime(std::string_view aFieldName) const;

    // Zeroes the field, then stores the text's UTF-16 code units cut to the field.
    void PutAsString(std::int32_t aFieldIndex, std::string_view Value);
    void PutAsString(std::string_view aFieldName, std::string_view Value);
    void PutAsBoolean(std::int32_t aFieldIndex, bool Value);
    void PutAsBoolean(std::string_view aFieldName, bool Value);
    void PutAsInteger(std::int32_t aFieldIndex, std::int32_t Value);
    void PutAsInteger(std::string_view aFieldName, std::int32_t Value);
    void PutAsInt64(std::int32_t aFieldIndex, std::int64_t Value);
    void PutAsInt64(std::string_view aFieldName, std::int64_t Value);
    void PutAsSmallInt(std::int32_t aFieldIndex, std::int16_t Value);
    void PutAsSmallInt(std::string_view aFieldName, std::int16_t Value);
    void PutAsShortInt(std::int32_t aFieldIndex, std::int8_t Value);
    void PutAsShortInt(std::string_view aFieldName, std::int8_t Value);
    void PutAsLongWord(std::int32_t aFieldIndex, std::uint32_t Value);
    void PutAsLongWord(std::string_view aFieldName, std::uint32_t Value);
    void PutAsWord(std::int32_t aFieldIndex, std::uint16_t Value);
    void PutAsWord(std::string_view aFieldName, std::uint16_t Value);
    void PutAsByte(std::int32_t aFieldIndex, std::uint8_t Value);
    void PutAsByte(std::string_view aFieldName, std::uint8_t Value);
    void PutAsFloat(std::int32_t aFieldIndex, double Value);
    void PutAsFloat(std::string_view aFieldName, double Value);
    void PutAsDateTime(std::int32_t aFieldIndex, double Value);
    void PutAsDateTime(std::string_view aFieldName, double Value);
    void PutAsDate(std::int32_t aFieldIndex, double Value);
    void PutAsDate(std::string_view aFieldName, double Value);
    void PutAsTime(std::int32_t aFieldIndex, double Value);
    void PutAsTime(std::string_view aFieldName, double Value);

    // The current record's RecordSize bytes; empty without a current record.
    std::vector<std::uint8_t> GetRecord() const;
    // Copies RecordSize bytes over the current record, in any state; nothing without a
    // current record or when RecData holds fewer bytes.
    void PutRecord(std::span<const std::uint8_t> RecData);

    // Search and filter through OnCompareRecord. Both give false / 0 without calling the test
    // when the table is closed, appending or editing, or no test is set.
    bool Locate(std::int32_t ConditionTag);
    std::int32_t SetFilter(std::int32_t ConditionTag);
    void StopFilter();
    void GotoFilteredFirst();
    void GotoFilteredNext();
    void GotoFilteredPrior();
    void GotoFilteredLast();
    void GotoFilteredRecord(std::int32_t aIndex);
    std::int32_t GetConditionId() const { return ConditionId; }
    std::int32_t GetMatchedCount() const { return MatchedCount; }
    const std::vector<std::int32_t>& GetMatches() const { return Matches; }
    std::int32_t GetCurrentMatchIndex() const { return CurrentMatchIndex; }

    // False for a closed table, which leaves the stream untouched.
    bool SaveToStream(platform::MemoryStream& aStream) const;
    // Reads the whole stream from its start. A refused stream leaves the table as it was;
    // besides the counts, a definition of an unknown type or one that does not lie inside
    // the record is refused.
    bool LoadFromStream(platform::MemoryStream& aStream);
    // Never raise; any failure gives false.
    bool SaveToFile(const std::filesystem::path& aFileName) const;
    bool LoadFromFile(const std::filesystem::path& aFileName);

    TTableOpenEvent OnTableOpened;
    TTableCloseEvent OnTableClosed;
    TCompareRecordEvent OnCompareRecord;

private:
    struct FieldInfo {
        std::int32_t size;
        std::int32_t offset;
    };

    std::uint8_t* DefAddress(std::int32_t index);
    const std::uint8_t* DefAddress(std::int32_t index) const;
    bool FieldAt(std::int32_t index, FieldInfo& info) const;
    // The field's bytes in the current record, or null.
    const std::uint8_t* CurrentField(std::int32_t index, std::int32_t& size) const;
    std::uint8_t* WritableField(std::int32_t index, std::int32_t& size);
    void ReadValue(std::int32_t index, void* out, std::size_t width) const;
    void WriteValue(std::int32_t index, const void* in, std::size_t width);
    template <typename T>
    T Get(std::int32_t index) const;
    template <typename T>
    void Put(std::int32_t index, T value);
    void CloseRoutine();
    void Changed();
    bool CanMove() const;
    void MoveToMatch(std::int32_t position);

    bool fActive = false;
    std::int32_t fFieldCount = 0;
    std::int32_t fRecordCount = 0;
    std::int32_t fRecNo = -1;
    bool fInAppend = false;
    bool fInEdit = false;
    std::int32_t fRecordSize = 0;
    std::int32_t ConditionId = -1;
    std::int32_t MatchedCount = 0;
    std::vector<std::int32_t> Matches;
    std::int32_t CurrentMatchIndex = -1;
    std::vector<std::uint8_t> DataArea;
    // Counts changes of records and editing state, so that a filter run notices when its own
    // record test changed the table under it.
    std::uint64_t fChanges = 0;
};

}  // namespace nx
