#pragma once

// An in-memory data set with the client data set's interface as the console uses it: loaded
// from a data packet (binary or XML), fields read by name on the current row, navigation,
// index definitions, and saved in the binary form. It can also be defined and filled by the
// program (FieldDefs, CreateDataSet, Append/Edit, setters, Post) to produce packets.
//
// Field references stay valid until the next load, CreateDataSet or Close.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_packet.h"

namespace platform {

class MemoryStream;
class ClientDataSet;

enum class FieldType {
    kUnknown,
    kString,
    kFixedChar,
    kGuid,
    kWideString,
    kShortint,
    kSmallint,
    kInteger,
    kLargeint,
    kAutoInc,
    kByte,
    kWord,
    kLongWord,
    kBoolean,
    kFloat,
    kCurrency,
    kExtended,
    kSingle,
    kBcd,
    kFmtBcd,
    kDate,
    kTime,
    kDateTime,
    kTimeStamp,
    kBytes,
    kVarBytes,
    kBlob,
    kMemo,
    kWideMemo,
};

// Delphi's Currency: an amount in ten-thousandths.
struct Currency {
    std::int64_t scaled = 0;

    // False for NaN, infinities and amounts beyond the type's +-922,337,203,685,477.5807.
    static bool InRange(double value);
    // Raises EDatabaseError where InRange is false.
    static Currency FromDouble(double value);
    double ToDouble() const { return static_cast<double>(scaled) / 10000.0; }
    // Shortest form, as CurrToStr: "12.5", "-3", "0.0001".
    std::string ToString() const;
    friend bool operator==(Currency, Currency) = default;
};

struct FieldDef {
    std::string name;
    FieldType dataType = FieldType::kString;
    // Characters for strings, bytes for byte fields, digits after the point for BCD.
    int size = 0;
    int precision = 0;  // BCD digits
    bool required = false;
};

enum IndexOption : unsigned {
    kIxPrimary = 1,
    kIxUnique = 2,
    kIxDescending = 4,
    kIxCaseInsensitive = 8
};

struct IndexDef {
    std::string name;
    std::string fields;  // field names separated by ';'
    unsigned options = 0;
};

class IndexDefList {
public:
    void Add(std::string name, std::string fields, unsigned options = 0);
    void Clear() { defs_.clear(); }
    int Count() const { return static_cast<int>(defs_.size()); }
    const IndexDef& operator[](int i) const { return defs_.at(static_cast<std::size_t>(i)); }
    // Case-insensitive lookup; nullptr when absent.
    const IndexDef* Find(std::string_view name) const;

private:
    std::vector<IndexDef> defs_;
};

class Field {
public:
    const std::string& FieldName() const { return Descriptor().name; }
    FieldType DataType() const { return type_; }
    // Characters for strings, bytes for byte fields, digits after the point for BCD.
    int Size() const;
    int Index() const { return static_cast<int>(index_); }
    const FieldDescriptor& Descriptor() const;

    // Reads act on the current row; without one the value is NULL. NULL reads as "", 0 or
    // 0.0. A value that does not convert, or converts out of the result's range (NaN and
    // infinities included), raises EDatabaseError.
    bool IsNull() const;
    std::string AsString() const;
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const;
    double AsFloat() const;
    Currency AsCurrency() const;
    double AsDateTime() const;  // Delphi TDateTime: days since 1899-12-30
    TimeStamp AsTimeStamp() const;
    bool AsBoolean() const;
    // The stored bytes of byte and blob fields (text fields: their UTF-8 text).
    std::string AsBytes() const;
    // The value as stored, in the packet's binary encoding (without a length prefix); empty
    // when NULL.
    std::string_view RawBytes() const { return IsNull() ? std::string_view() : Bytes(); }
    // A blob whose bytes the packet did not carry.
    bool IsUnavailable() const;

    // Writes need the data set in edit or insert mode (Append or Edit).
    void SetAsString(std::string_view value);
    void SetAsInteger(std::int64_t value);
    void SetAsFloat(double value);
    void SetAsCurrency(Currency value);
    void SetAsDateTime(double value);
    void SetAsTimeStamp(TimeStamp value);
    void SetAsBoolean(bool value);
    void SetAsBytes(std::string_view value);
    void Clear();

private:
    friend class ClientDataSet;
    Field(ClientDataSet* owner, std::size_t index, FieldType type)
        : owner_(owner), index_(index), type_(type) {}

    std::uint32_t CurrentCell() const;
    std::string_view Bytes() const;
    [[noreturn]] void AccessError(const char* typeName) const;
    [[noreturn]] void OutOfRange() const;
    void Put(const void* bytes, std::size_t n);
    void PutText(std::string_view utf8);
    std::int64_t IntegerValue(bool& ok) const;

    ClientDataSet* owner_;
    std::size_t index_;
    FieldType type_;
};

class ClientDataSet {
public:
    ClientDataSet();
    ~ClientDataSet();
    ClientDataSet(const ClientDataSet&) = delete;
    ClientDataSet& operator=(const ClientDataSet&) = delete;

    // Used in messages: "Name: Field 'x' not found".
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    bool Active() const { return active_; }
    // Forgets the fields and rows; the field and index definitions stay.
    void Close();

    // Replaces fields and rows with a packet read from the stream's position to its end
    // (binary or XML, told apart by the content). Raises EDBClient when the packet is
    // refused; the data set is then left as it was.
    void LoadFromStream(MemoryStream& stream);
    void LoadFromBytes(std::span<const std::uint8_t> bytes);
    // Writes the binary form at the stream's position. Raises EDatabaseError when closed.
    void SaveToStream(MemoryStream& stream) const;

    // Definitions for CreateDataSet, which opens an empty data set with these fields.
    std::vector<FieldDef>& FieldDefs() { return fieldDefs_; }
    void CreateDataSet();

    IndexDefList& IndexDefs() { return indexDefs_; }
    const std::string& IndexName() const { return indexName_; }
    // Orders the rows by the named index ("" = the packet's order). Raises EDatabaseError
    // for a name IndexDefs lacks.
    void SetIndexName(const std::string& name);

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    Field& Fields(int index) { return *fields_.at(static_cast<std::size_t>(index)); }
    // Case-insensitive, as the component; FindField gives nullptr and FieldByName raises
    // EDatabaseError "Field 'x' not found" for a missing field.
    Field* FindField(std::string_view name);
    Field& FieldByName(std::string_view name);

    int RecordCount() const { return static_cast<int>(table_.rowCount); }
    bool IsEmpty() const { return table_.rowCount == 0; }
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    // 1-based position of the current row, -1 without one.
    int RecNo() const;
    void SetRecNo(int recNo);

    // Appends a row of NULLs and makes it current (insert mode); Edit changes the current
    // row; Post keeps the changes, Cancel drops them.
    void Append();
    void Edit();
    void Post();
    void Cancel();

    // The underlying table (rows in the packet's order).
    const PacketTable& Table() const { return table_; }

private:
    friend class Field;
    enum class State { kBrowse, kEdit, kInsert };

    void Open(PacketTable table);
    void ApplyIndex();
    std::size_t CurrentRow() const;  // table row of the current row, or SIZE_MAX
    void RequireActive() const;
    [[noreturn]] void Error(const std::string& message) const;

    std::string name_;
    PacketTable table_;
    std::vector<std::unique_ptr<Field>> fields_;
    std::vector<FieldDef> fieldDefs_;
    IndexDefList indexDefs_;
    std::string indexName_;
    std::vector<std::uint32_t> order_;  // view position -> table row; empty = identity
    bool active_ = false;
    std::size_t pos_ = 0;
    bool bof_ = true;
    bool eof_ = true;
    State state_ = State::kBrowse;
    std::vector<std::uint32_t> saved_;  // the row's cells when Edit began
};

// The Delphi-like type of a packet field, and the packet field of a definition.
FieldType FieldTypeOf(const FieldDescriptor& field);
FieldDescriptor DescriptorOf(const FieldDef& def);

}  // namespace platform
