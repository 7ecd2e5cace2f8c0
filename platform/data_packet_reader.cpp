#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/data_packet.h"
#include "platform/data_packet_internal.h"
#include "platform/escaped_text.h"

namespace platform {
namespace {

using packet_detail::kUnchangedCell;

constexpr std::uint32_t kSignature = 0xBDE01996;
constexpr std::size_t kHeaderSize = 24;
constexpr std::uint16_t kTypeBase = 0x003F;
constexpr std::uint16_t kTypeVarying = 0x0040;
constexpr std::uint16_t kTypeArray = 0x0080;
constexpr std::uint16_t kTypeComposite = 0x0100 | 0x0200 | 0x0400;

[[noreturn]] void Fail(const std::string& what) {
    throw EDBClient("Invalid data packet: " + what);
}

std::uint64_t LoadLe(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

// Bounds-checked little-endian reads over the packet.
class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size, std::size_t pos)
        : data_(data), size_(size), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    std::size_t left() const { return size_ - pos_; }

    const std::uint8_t* Take(std::size_t n, const char* what) {
        if (n > left())
            Fail(std::string(what) + " runs past the end at offset " + std::to_string(pos_));
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    std::uint64_t Uint(std::size_t n, const char* what) { return LoadLe(Take(n, what), n); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_;
};

struct Property {
    std::string name;
    std::uint16_t size = 0;
    std::uint16_t type = 0;
    const std::uint8_t* value = nullptr;
    std::size_t length = 0;    // value bytes (without prefix or count)
    std::size_t elements = 0;  // array elements

    bool IsInteger() const {
        auto base = type & kTypeBase;
        return (base == 1 || base == 2) && !(type & (kTypeVarying | kTypeArray)) &&
               (size == 1 || size == 2 || size == 4 || size == 8);
    }
    std::int64_t Integer() const {
        std::uint64_t v = LoadLe(value, size);
        if ((type & kTypeBase) == 1 && size < 8 && (v >> (size * 8 - 1))) v |= ~0ull << (size * 8);
        return static_cast<std::int64_t>(v);
    }
    std::string Text() const {
        std::string s(reinterpret_cast<const char*>(value), length);
        auto zero = s.find('\0');
        if (zero != std::string::npos) s.resize(zero);
        return s;
    }
    std::vector<std::uint32_t> Array() const {
        if (!(type & kTypeArray) || (size != 1 && size != 2 && size != 4))
            Fail("property " + name + " is not an integer array");
        std::vector<std::uint32_t> out(elements);
        for (std::size_t i = 0; i < elements; ++i)
            out[i] = static_cast<std::uint32_t>(LoadLe(value + i * size, size));
        return out;
    }
};

Property ReadProperty(Cursor& c) {
    Property p;
    std::size_t n = c.Uint(1, "property name length");
    if (n == 0) Fail("empty property name at offset " + std::to_string(c.pos() - 1));
    p.name.assign(reinterpret_cast<const char*>(c.Take(n, "property name")), n);
    p.size = static_cast<std::uint16_t>(c.Uint(2, "property size"));
    p.type = static_cast<std::uint16_t>(c.Uint(2, "property type") & 0x7FFF);
    bool varying = p.type & kTypeVarying, array = p.type & kTypeArray;
    if (varying && array) Fail("property " + p.name + " is both varying and an array");
    if (array) {
        std::uint64_t count = c.Uint(4, "property element count");
        if (p.size == 0 || count > c.left() / p.size)
            Fail("property " + p.name + " runs past the end");
        p.elements = count;
        p.length = count * p.size;
    } else if (varying) {
        if (p.size != 1 && p.size != 2 && p.size != 4)
            Fail("property " + p.name + " has a length prefix of " + std::to_string(p.size) +
                 " bytes");
        p.length = c.Uint(p.size, "property length");
    } else {
        p.length = p.size;
    }
    p.value = c.Take(p.length, ("property " + p.name).c_str());
    return p;
}

std::string FieldNameText(const std::uint8_t* p, std::size_t n) {
    std::string raw(reinterpret_cast<const char*>(p), n);
    // UTF-8 when valid, else the Windows Latin code page of the older writers.
    std::string back = Utf16ToUtf8(Utf8ToUtf16(raw));
    if (back == raw) return raw;
    std::string out;
    for (unsigned char ch : raw) {
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            out += static_cast<char>(0xC0 | (ch >> 6));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

void CheckFieldType(const FieldDescriptor& f, std::uint16_t typeWord) {
    auto fail = [&](const std::string& why) { Fail("field " + f.name + ": " + why); };
    if (typeWord & kTypeComposite) fail("nested and composite fields are not supported");
    if (typeWord & kTypeArray) fail("array fields are not supported");
    std::uint16_t s = f.size;
    if (f.varying) {
        if (f.type != PacketType::kZString && f.type != PacketType::kUnicode &&
            f.type != PacketType::kBytes)
            fail("type " + std::to_string(static_cast<int>(f.type)) + " cannot be varying");
        if (s != 1 && s != 2 && s != 4) fail("length prefix of " + std::to_string(s) + " bytes");
        return;
    }
    bool ok = false;
    switch (f.type) {
        case PacketType::kInt:
        case PacketType::kUInt:
            ok = s == 1 || s == 2 || s == 4 || s == 8;
            break;
        case PacketType::kBool:
            ok = s == 1 || s == 2 || s == 4;
            break;
        case PacketType::kFloat:
            ok = s == 8 || s == 10;
            break;
        case PacketType::kSingle:
            ok = s == 4;
            break;
        case PacketType::kBcd:
        case PacketType::kFmtBcd:
            ok = s <= kBcdBytes;
            break;
        case PacketType::kDate:
        case PacketType::kTime:
            ok = s == 4;
            break;
        case PacketType::kTimeStamp:
            ok = s == 8;
            break;
        case PacketType::kDateTime:
            ok = s == 16;
            break;
        case PacketType::kZString:
        case PacketType::kBytes:
            ok = s > 0;
            break;
        case PacketType::kUnicode:
            ok = s > 0 && s % 2 == 0;
            break;
        default:
            fail("unsupported field type " + std::to_string(static_cast<int>(f.type)));
    }
    if (!ok) fail("size " + std::to_string(s) + " is not valid for its type");
}

// How the record loop steps over and checks one field's value.
enum class Step : std::uint8_t {
    kFixed,
    kVarying,
    kUnicode,
    kBcd,
    kDate,
    kTime,
    kTimeStamp,
    kDateTime
};

struct FieldPlan {
    Step step;
    std::uint16_t size;
};

FieldPlan PlanFor(const FieldDescriptor& f) {
    if (f.varying)
        return {f.type == PacketType::kUnicode ? Step::kUnicode : Step::kVarying, f.size};
    switch (f.type) {
        case PacketType::kBcd:
        case PacketType::kFmtBcd:
            return {Step::kBcd, kBcdBytes};
        case PacketType::kDate:
            return {Step::kDate, 4};
        case PacketType::kTime:
            return {Step::kTime, 4};
        case PacketType::kTimeStamp:
            return {Step::kTimeStamp, 8};
        case PacketType::kDateTime:
            return {Step::kDateTime, 16};
        default:
            return {Step::kFixed, f.size};
    }
}

bool ValidDateTime16(const std::uint8_t* p) {
    auto u16 = [&](int i) { return static_cast<unsigned>(p[i] | (p[i + 1] << 8)); };
    int year = static_cast<std::int16_t>(u16(0));
    unsigned month = u16(2), day = u16(4);
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    int y;
    unsigned m, d;
    // Day 0 of the next month is the last of this one.
    DayToDate(DayNumber(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1) - 1, y, m,
              d);
    return day <= d && u16(6) < 24 && u16(8) < 60 && u16(10) < 60 && LoadLe(p + 12, 4) < 1000;
}

}  // namespace

PacketTable ReadBinaryPacket(std::span<const std::uint8_t> data) {
    const std::uint8_t* base = data.data();
    const std::size_t size = data.size();
    if (size < kHeaderSize) Fail("shorter than its header (" + std::to_string(size) + " bytes)");
    if (size > packet_detail::kMaxStoreSize) Fail("larger than 4 GB");
    if (LoadLe(base, 4) != kSignature) Fail("wrong signature");
    auto major = LoadLe(base + 4, 2), minor = LoadLe(base + 6, 2);
    if (major < 1 || major > 3 || minor > 3)
        Fail("unsupported version " + std::to_string(major) + "." + std::to_string(minor));
    std::size_t headerSize = LoadLe(base + 8, 4);
    std::size_t fieldCount = LoadLe(base + 12, 2);
    std::size_t rowCount = LoadLe(base + 14, 4);
    std::uint32_t flags = static_cast<std::uint32_t>(LoadLe(base + 18, 4));
    std::size_t dataOff = LoadLe(base + 22, 2);
    if (!(flags & 1)) Fail("no metadata");
    if (flags & 0x8000) Fail("XML inside a binary header is not supported");
    if (headerSize < kHeaderSize || headerSize >= size)
        Fail("header size " + std::to_string(headerSize));
    if (fieldCount == 0 || fieldCount > (size - kHeaderSize) / 10)
        Fail("field count " + std::to_string(fieldCount));

    PacketTable table;
    table.fields.resize(fieldCount);
    Cursor c(base, size, headerSize);
    for (auto& f : table.fields) {
        std::size_t n = c.Uint(1, "field name length");
        if (n == 0) Fail("empty field name at offset " + std::to_string(c.pos() - 1));
        f.name = FieldNameText(c.Take(n, "field name"), n);
        f.size = static_cast<std::uint16_t>(c.Uint(2, "field size"));
        auto typeWord = static_cast<std::uint16_t>(c.Uint(2, "field type") & 0x7FFF);
        f.type = static_cast<PacketType>(typeWord & kTypeBase);
        f.varying = typeWord & kTypeVarying;
        f.attributes = static_cast<std::uint16_t>(c.Uint(2, "field attributes"));
        std::size_t props = c.Uint(2, "field property count");
        if (props > c.left() / 6) Fail("field " + f.name + " has too many properties");
        for (std::size_t i = 0; i < props; ++i) {
            Property p = ReadProperty(c);
            if (p.name == "WIDTH" && p.IsInteger())
                f.width = static_cast<std::int32_t>(p.Integer());
            else if (p.name == "DECIMALS" && p.IsInteger())
                f.decimals = static_cast<std::int32_t>(p.Integer());
            else if (p.name == "SUBTYPE")
                f.subtype = p.Text();
            else if (p.name == "FIELDNAME")
                f.name = FieldNameText(reinterpret_cast<const std::uint8_t*>(p.Text().data()),
                                       p.Text().size());
        }
        if (!packet_detail::UsableFieldName(f.name))
            Fail("field name with control characters or empty: \"" + EscapeControls(f.name) + "\"");
        CheckFieldType(f, typeWord);
    }
    std::vector<std::uint32_t> changeLog;
    std::size_t props = c.Uint(2, "data set property count");
    if (props > c.left() / 6) Fail("too many data set properties");
    for (std::size_t i = 0; i < props; ++i) {
        Property p = ReadProperty(c);
        if (p.name == "CHANGE_LOG")
            changeLog = p.Array();
        else if (p.name == "DEFAULT_ORDER") {
            for (auto v : p.Array())
                table.defaultOrder.push_back(static_cast<std::uint16_t>(v));
        } else if (p.name == "LCID" && p.IsInteger())
            table.lcid = static_cast<std::int32_t>(p.Integer());
        else if (p.name == "DATASET_DELTA" && p.IsInteger() && p.Integer() != 0)
            Fail("an update packet (delta) is not a data set");
    }
    if ((flags & 2) && c.pos() != dataOff)
        Fail("metadata ends at " + std::to_string(c.pos()) + ", data offset says " +
             std::to_string(dataOff));

    const std::size_t start = c.pos();
    const std::size_t bitmapBytes = (fieldCount + 3) / 4;
    if (rowCount > (size - start) / (1 + bitmapBytes))
        Fail("row count " + std::to_string(rowCount));

    packet_detail::CheckPacketBudget(rowCount, fieldCount, size - start, !changeLog.empty());

    std::vector<FieldPlan> plans;
    table.storePrefix.resize(fieldCount);
    for (std::size_t i = 0; i < fieldCount; ++i) {
        plans.push_back(PlanFor(table.fields[i]));
        table.storePrefix[i] =
            static_cast<std::uint8_t>(table.fields[i].varying ? table.fields[i].size : 0);
    }
    table.store.assign(base + start, base + size);
    table.rowCount = rowCount;
    table.textCodePage = PacketCodePage(table.lcid);
    table.cells.resize(rowCount * fieldCount);
    std::vector<std::uint8_t> status(rowCount);

    const std::uint8_t* const s0 = table.store.data();
    const std::uint8_t* p = s0;
    const std::uint8_t* const end = s0 + table.store.size();
    std::uint32_t* cell = table.cells.data();
    auto fail = [&](std::size_t row, std::size_t field, const char* why) {
        Fail("record " + std::to_string(row + 1) + ", field " + table.fields[field].name + ": " +
             why);
    };
    for (std::size_t row = 0; row < rowCount; ++row) {
        if (static_cast<std::size_t>(end - p) < 1 + bitmapBytes)
            Fail("record " + std::to_string(row + 1) + " runs past the end");
        status[row] = p[0];
        const std::uint8_t* bitmap = p + 1;
        p += 1 + bitmapBytes;
        for (std::size_t f = 0; f < fieldCount; ++f, ++cell) {
            unsigned code = (bitmap[f >> 2] >> ((f & 3) * 2)) & 3;
            if (code != 0) {
                *cell = code == 2 ? kUnchangedCell : kNullCell;
                continue;
            }
            const FieldPlan plan = plans[f];
            const std::size_t left = static_cast<std::size_t>(end - p);
            std::size_t n = plan.size;
            if (n > left) fail(row, f, "value runs past the end");
            *cell = static_cast<std::uint32_t>(p - s0);
            switch (plan.step) {
                case Step::kFixed:
                    break;
                case Step::kVarying:
                case Step::kUnicode: {
                    std::uint64_t len = LoadLe(p, n);
                    if (n == 4 && (len & kBlobUnavailable)) len = 0;
                    if (len > left - n) fail(row, f, "value runs past the end");
                    if (plan.step == Step::kUnicode && len % 2)
                        fail(row, f, "odd length of a wide string");
                    n += len;
                    break;
                }
                case Step::kBcd:
                    if (!BcdValid(p)) fail(row, f, "invalid BCD value");
                    break;
                case Step::kDate: {
                    std::int32_t day;
                    std::memcpy(&day, p, 4);
                    if (day <= 0)
                        *cell = kNullCell;  // the component's "no date"
                    else if (day > kMaxDay)
                        fail(row, f, "date out of range");
                    break;
                }
                case Step::kTime: {
                    std::int32_t ms;
                    std::memcpy(&ms, p, 4);
                    if (ms < 0 || ms >= kMsPerDay) fail(row, f, "time out of range");
                    break;
                }
                case Step::kTimeStamp: {
                    double v;
                    std::memcpy(&v, p, 8);
                    if (!(v >= kMsPerDay && v < (static_cast<double>(kMaxDay) + 1) * kMsPerDay))
                        fail(row, f, "date-time out of range");
                    break;
                }
                case Step::kDateTime:
                    if (!ValidDateTime16(p)) fail(row, f, "invalid SQL time stamp");
                    break;
            }
            p += n;
        }
    }
    if (p != end) Fail(std::to_string(end - p) + " bytes after the last record");
    packet_detail::ResolveEntries(table, status, changeLog);
    return table;
}

PacketTable ReadDataPacket(std::span<const std::uint8_t> data) {
    if (data.size() >= 4 && LoadLe(data.data(), 4) == kSignature) return ReadBinaryPacket(data);
    std::size_t i = 0;
    if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;
    while (i < data.size() &&
           (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    if (i < data.size() && data[i] == '<') return ReadXmlPacket(data);
    Fail("neither a binary nor an XML data packet");
}

namespace {
std::atomic<std::size_t> gPacketMemoryBudget{kDefaultPacketMemoryBudget};
}  // namespace

void SetPacketMemoryBudget(std::size_t bytes) {
    gPacketMemoryBudget = bytes;
}

std::size_t PacketMemoryBudget() {
    return gPacketMemoryBudget;
}

namespace packet_detail {

void CheckPacketBudget(std::size_t rows, std::size_t fields, std::size_t storeBytes,
                       bool hasChangeLog) {
    const std::size_t budget = PacketMemoryBudget();
    // rows < 2^32 and fields < 2^16: the product cannot overflow.
    const std::size_t cellBytes = rows * fields * sizeof(std::uint32_t);
    const std::size_t need = storeBytes + cellBytes * (hasChangeLog ? 2 : 1);
    if (need <= budget) return;
    constexpr std::size_t kMB = std::size_t{1} << 20;
    auto amount = [](std::size_t bytes) {
        return bytes < kMB ? std::to_string(bytes) + " 字节"
                           : std::to_string((bytes + kMB - 1) / kMB) + " MB";
    };
    throw EDBClient("数据包过大：" + std::to_string(rows) + " 行 × " + std::to_string(fields) +
                    " 列需要内存 " + amount(need) + "，超过上限 " + amount(budget));
}

std::uint32_t AppendValue(PacketTable& table, std::size_t field, const void* bytes, std::size_t n) {
    const std::size_t prefix = table.fields[field].varying ? table.storePrefix[field] : 0;
    if (prefix && n > (prefix == 1 ? 0xFFu : prefix == 2 ? 0xFFFFu : kBlobUnavailable - 1))
        throw EDBClient("Value too long for field '" + table.fields[field].name + "'");
    if (table.store.size() + n + prefix > kMaxStoreSize) throw EDBClient("Data set too large");
    auto offset = static_cast<std::uint32_t>(table.store.size());
    for (std::size_t i = 0; i < prefix; ++i)
        table.store.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    table.store.insert(table.store.end(), b, b + n);
    return offset;
}

void ResolveEntries(PacketTable& table, const std::vector<std::uint8_t>& status,
                    const std::vector<std::uint32_t>& changeLog) {
    const std::size_t entries = table.rowCount;
    const std::size_t nf = table.fields.size();
    bool plain =
        changeLog.empty() &&
        std::all_of(status.begin(), status.end(), [](std::uint8_t s) { return s == 0; }) &&
        std::find(table.cells.begin(), table.cells.end(), kUnchangedCell) == table.cells.end();
    if (plain) return;

    if (changeLog.size() % 3) Fail("change log length is not a multiple of 3");
    // prev[e]: the entry that e replaced (1-based, 0 = none).
    std::vector<std::uint32_t> prev(entries, 0);
    for (std::size_t i = 0; i < changeLog.size(); i += 3) {
        std::uint32_t now = changeLog[i], old = changeLog[i + 1], action = changeLog[i + 2];
        if (now == 0 || now > entries || old > entries) Fail("change log names a missing record");
        if ((action & 8) && old != 0) {
            if (old == now) Fail("change log makes a record its own predecessor");
            prev[now - 1] = old;
        }
    }
    // Resolve each entry after its predecessor; `state` finds cycles.
    std::vector<std::uint8_t> state(entries, 0);  // 0 new, 1 in progress, 2 done
    std::vector<std::uint32_t> root(entries);
    std::vector<std::size_t> stack;
    for (std::size_t e0 = 0; e0 < entries; ++e0) {
        if (state[e0] == 2) continue;
        stack.push_back(e0);
        while (!stack.empty()) {
            std::size_t e = stack.back();
            std::uint32_t pr = prev[e];
            if (state[e] == 0 && pr != 0 && state[pr - 1] != 2) {
                if (state[pr - 1] == 1) Fail("change log forms a cycle");
                state[e] = 1;
                stack.push_back(pr - 1);
                continue;
            }
            stack.pop_back();
            std::uint32_t* row = table.cells.data() + e * nf;
            for (std::size_t f = 0; f < nf; ++f) {
                if (row[f] != kUnchangedCell) continue;
                if (pr == 0)
                    Fail("record " + std::to_string(e + 1) +
                         " keeps a value of no earlier version");
                row[f] = table.cells[(pr - 1) * nf + f];
            }
            root[e] = pr == 0 ? static_cast<std::uint32_t>(e) : root[pr - 1];
            state[e] = 2;
        }
    }
    // Visible rows stand where their oldest version stood.
    std::vector<std::uint32_t> visible;
    for (std::size_t e = 0; e < entries; ++e) {
        if ((status[e] & (kStatusOriginal | kStatusDeleted | kStatusUnused)) == 0)
            visible.push_back(static_cast<std::uint32_t>(e));
    }
    std::stable_sort(visible.begin(), visible.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return root[a] < root[b]; });
    std::vector<std::uint32_t> cells(visible.size() * nf);
    for (std::size_t i = 0; i < visible.size(); ++i)
        std::copy_n(table.cells.begin() + visible[i] * nf, nf, cells.begin() + i * nf);
    table.cells = std::move(cells);
    table.rowCount = visible.size();
}

}  // namespace packet_detail
}  // namespace platform
