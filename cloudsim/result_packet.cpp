#include "cloudsim/result_packet.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/client_dataset.h"
#include "platform/memory_stream.h"

namespace cloudsim {
namespace {

struct Cell {
    int type = SQLITE_NULL;
    std::int64_t i = 0;
    double d = 0;
    std::string text;
};

std::string Upper(const char* s) {
    std::string r = s ? s : "";
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::optional<platform::TimeStamp> ParseDateTime(const std::string& s) {
    int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
    int n = std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d", &y, &mo, &d, &h, &mi, &sec, &ms);
    if (n != 3 && n < 6) return std::nullopt;
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
        sec > 59 || h < 0 || mi < 0 || sec < 0 || ms < 0)
        return std::nullopt;
    platform::TimeStamp ts;
    ts.date = platform::DayNumber(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    ts.time = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
    return ts;
}

bool ParseNumber(const Cell& c, double& v) {
    if (c.type == SQLITE_INTEGER) {
        v = static_cast<double>(c.i);
        return true;
    }
    if (c.type == SQLITE_FLOAT) {
        v = c.d;
        return true;
    }
    if (c.text.empty()) return false;
    char* end = nullptr;
    v = std::strtod(c.text.c_str(), &end);
    return end && *end == '\0';
}

using Clock = std::chrono::steady_clock;

// The statement's time, looked at before each step of building a reply: a step that would end
// past it, judged by the longest like step before it, is not begun, so that the refusal comes
// by the deadline rather than a long step after it. SQLite cannot stop amid one value (a 4 MiB
// blob) and threads computing such values wait for each other, so steps vary. The first step is
// not counted: the first row of a sorted query carries the whole sort.
class Deadline {
public:
    explicit Deadline(Clock::time_point at) : at_(at) {}

    // Refuses when the deadline has passed or next would take the reply past it.
    void Check(Clock::duration next = {}) const {
        if (Clock::now() + next > at_) throw ResultRefused("查询超时");
    }

private:
    Clock::time_point at_;
};

// Times like steps: Begin before each, End after.
class StepTimer {
public:
    void Begin() { started_ = Clock::now(); }
    void End() {
        if (steps_++ > 0) longest_ = std::max(longest_, Clock::now() - started_);
    }
    // The longest step but the first.
    Clock::duration Longest() const { return longest_; }

private:
    Clock::time_point started_{};
    Clock::duration longest_{};
    std::size_t steps_ = 0;
};

std::size_t Utf16Units(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

platform::FieldType ChooseType(const std::string& decl, const std::vector<std::vector<Cell>>& rows,
                               std::size_t col, int& size) {
    using platform::FieldType;
    bool allInt = true, allNumber = true, allDate = true, any = false;
    std::size_t longest = 1;
    for (const auto& row : rows) {
        const Cell& c = row[col];
        if (c.type == SQLITE_NULL) continue;
        any = true;
        double v;
        if (c.type != SQLITE_INTEGER) allInt = false;
        if (!ParseNumber(c, v)) allNumber = false;
        if (c.type != SQLITE_TEXT || !ParseDateTime(c.text)) allDate = false;
        if (c.type == SQLITE_TEXT) longest = std::max(longest, Utf16Units(c.text));
    }
    size = 0;
    if (std::any_of(rows.begin(), rows.end(),
                    [&](const auto& r) { return r[col].type == SQLITE_BLOB; }))
        return FieldType::kBlob;
    const bool textDecl =
        decl.find("CHAR") != std::string::npos || decl.find("TEXT") != std::string::npos;
    if (!textDecl) {
        if (decl.find("INT") != std::string::npos || (decl.empty() && any && allInt)) {
            if (allInt) {
                bool small = std::all_of(rows.begin(), rows.end(), [&](const auto& r) {
                    return r[col].type != SQLITE_INTEGER ||
                           (r[col].i >= INT32_MIN && r[col].i <= INT32_MAX);
                });
                return small ? FieldType::kInteger : FieldType::kLargeint;
            }
        } else if (decl.find("MONEY") != std::string::npos) {
            if (allNumber) return FieldType::kCurrency;
        } else if (decl.find("DATE") != std::string::npos ||
                   decl.find("TIME") != std::string::npos) {
            if (allDate) return FieldType::kDateTime;
        } else if (decl.find("REAL") != std::string::npos ||
                   decl.find("FLOA") != std::string::npos ||
                   decl.find("DOUB") != std::string::npos ||
                   (decl.empty() && any && allNumber &&
                    std::all_of(rows.begin(), rows.end(),
                                [&](const auto& r) { return r[col].type != SQLITE_TEXT; }))) {
            if (allNumber) return FieldType::kFloat;
        }
    }
    if (longest > 8000) return FieldType::kWideMemo;
    size = static_cast<int>(longest);
    return FieldType::kWideString;
}

}  // namespace

std::string ResultReply(Statement& statement, const ResultLimits& limits) {
    auto mb = [](std::size_t bytes) { return std::to_string(bytes >> 20) + " MB"; };
    const Deadline deadline(limits.deadline);
    // Each step below first reserves the most the reply holds at once while it runs.
    auto reserve = [&](std::size_t bytes) {
        if (limits.memory && !limits.memory->Reserve(bytes))
            throw ResultRefused("服务器繁忙：同时生成的查询结果过大，请稍后再试");
    };
    sqlite3_stmt* s = statement.Handle();
    const int columns = statement.ColumnCount();
    std::vector<std::vector<Cell>> rows;
    std::size_t resultBytes = 0;
    // What the data set's store will take: a length before each value, text as UTF-16, an
    // index entry for each cell.
    std::size_t storeBytes = 0;
    // A row is computed whole (by SQLite) before it is seen.
    StepTimer rowTimer;
    for (;;) {
        deadline.Check(rowTimer.Longest());
        rowTimer.Begin();
        if (!statement.Step()) break;
        if (rows.size() >= limits.maxRows)
            throw ResultRefused("查询结果超过 " + std::to_string(limits.maxRows) + " 行");
        std::vector<Cell> row(static_cast<std::size_t>(columns));
        std::size_t rowBytes = sizeof(row) + row.size() * sizeof(Cell);
        for (int c = 0; c < columns; ++c) {
            Cell& cell = row[static_cast<std::size_t>(c)];
            cell.type = sqlite3_column_type(s, c);
            if (cell.type == SQLITE_INTEGER) {
                cell.i = sqlite3_column_int64(s, c);
            } else if (cell.type == SQLITE_FLOAT) {
                cell.d = sqlite3_column_double(s, c);
            } else if (cell.type == SQLITE_BLOB) {
                const auto* p = static_cast<const char*>(sqlite3_column_blob(s, c));
                cell.text.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
                rowBytes += cell.text.size();
                storeBytes += 8 + cell.text.size();
            } else if (cell.type != SQLITE_NULL) {
                cell.text = statement.Text(c);
                rowBytes += cell.text.size();
                storeBytes += 8 + 2 * cell.text.size();
            } else {
                storeBytes += 4;
            }
            if (cell.type == SQLITE_INTEGER || cell.type == SQLITE_FLOAT) storeBytes += 36;
        }
        resultBytes += rowBytes;
        if (resultBytes > limits.maxCellBytes)
            throw ResultRefused("查询结果超过 " + mb(limits.maxCellBytes) + "，请缩小查询范围");
        reserve(resultBytes);
        rows.push_back(std::move(row));
        rowTimer.End();
    }
    // The cells beside the store growing into them: a vector that doubles holds its old and
    // its new block for a moment.
    reserve(resultBytes + 2 * storeBytes);

    platform::ClientDataSet ds;
    std::vector<platform::FieldType> types;
    std::vector<std::string> names;
    for (int c = 0; c < columns; ++c) {
        std::string name = sqlite3_column_name(s, c) ? sqlite3_column_name(s, c) : "";
        if (name.empty()) name = "COLUMN" + std::to_string(c + 1);
        // The packet wants distinct names; a repeated one gets a suffix as the component does.
        std::string unique = name;
        for (int k = 1; std::find(names.begin(), names.end(), unique) != names.end(); ++k)
            unique = name + "_" + std::to_string(k);
        names.push_back(unique);
        int size = 0;
        const platform::FieldType type = ChooseType(Upper(sqlite3_column_decltype(s, c)), rows,
                                                    static_cast<std::size_t>(c), size);
        types.push_back(type);
        platform::FieldDef def;
        def.name = unique;
        def.dataType = type;
        def.size = size;
        ds.FieldDefs().push_back(def);
    }
    ds.CreateDataSet();
    const auto building = Clock::now();
    StepTimer postTimer;
    for (const auto& row : rows) {
        deadline.Check(postTimer.Longest());
        postTimer.Begin();
        ds.Append();
        for (int c = 0; c < columns; ++c) {
            const Cell& cell = row[static_cast<std::size_t>(c)];
            if (cell.type == SQLITE_NULL) continue;
            platform::Field& f = ds.Fields(c);
            switch (types[static_cast<std::size_t>(c)]) {
                case platform::FieldType::kInteger:
                case platform::FieldType::kLargeint:
                    f.SetAsInteger(cell.i);
                    break;
                case platform::FieldType::kCurrency:
                case platform::FieldType::kFloat: {
                    double v = 0;
                    ParseNumber(cell, v);
                    if (types[static_cast<std::size_t>(c)] == platform::FieldType::kCurrency)
                        f.SetAsCurrency(platform::Currency::FromDouble(v));
                    else
                        f.SetAsFloat(v);
                    break;
                }
                case platform::FieldType::kDateTime:
                    f.SetAsTimeStamp(*ParseDateTime(cell.text));
                    break;
                case platform::FieldType::kBlob:
                    if (cell.type == SQLITE_INTEGER)
                        f.SetAsBytes(std::to_string(cell.i));
                    else if (cell.type == SQLITE_FLOAT)
                        f.SetAsBytes(std::to_string(cell.d));
                    else
                        f.SetAsBytes(cell.text);
                    break;
                default:
                    if (cell.type == SQLITE_INTEGER)
                        f.SetAsString(std::to_string(cell.i));
                    else if (cell.type == SQLITE_FLOAT) {
                        char buf[64];
                        std::snprintf(buf, sizeof buf, "%.15g", cell.d);
                        f.SetAsString(buf);
                    } else {
                        f.SetAsString(cell.text);
                    }
            }
        }
        ds.Post();
        postTimer.End();
    }
    // Writing the packet copies each value twice where the data set took it once.
    const Clock::duration saving = 2 * (Clock::now() - building);
    rows = {};
    // The packet is written into a buffer of its own and then copied into the stream, beside
    // the store: the store, the buffer and the stream at once.
    const platform::PacketTable& table = ds.Table();
    const std::size_t store = table.store.size() + table.cells.size() * sizeof(table.cells[0]);
    const std::size_t packetBound = store + table.rowCount * (1 + (table.fields.size() + 3) / 4) +
                                    64 * table.fields.size() + 4096;
    // The packet carries every stored value, with a length of at most four bytes before it.
    if (table.store.size() > limits.maxReplyBytes + 4 * table.cells.size())
        throw ResultRefused("查询结果超过 " + mb(limits.maxReplyBytes) + "，请缩小查询范围");
    reserve(store + 2 * packetBound);
    deadline.Check(saving);
    platform::MemoryStream out;
    ds.SaveToStream(out);
    ds.Close();
    deadline.Check();
    const auto& bytes = out.Bytes();
    if (bytes.size() > limits.maxReplyBytes)
        throw ResultRefused("查询结果超过 " + mb(limits.maxReplyBytes) + "，请缩小查询范围");
    // The packet and its compressed form; then the compressed form and a copy of it, made
    // when a slow reader leaves part of it unsent.
    const std::size_t zipped = std::min<std::size_t>(
        deflateBound(nullptr, static_cast<uLong>(bytes.size())) + 32, limits.maxReplyBytes + 32);
    reserve(std::max(bytes.size(), zipped) + zipped);
    return Gzip(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                limits.maxReplyBytes, limits.deadline);
}

std::string Gzip(std::string_view bytes, std::size_t maxBytes,
                 std::chrono::steady_clock::time_point deadline) {
    // Large packets are compressed for speed: the time limit covers this too.
    const int level = bytes.size() > (1u << 20) ? Z_BEST_SPEED : Z_DEFAULT_COMPRESSION;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out;
    // Reserved whole, so that growing never holds two copies.
    out.reserve(std::min<std::size_t>(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32,
                                      maxBytes == SIZE_MAX ? SIZE_MAX : maxBytes + 32));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    // Small steps, so that the deadline is looked at often.
    constexpr std::size_t kStep = 256u << 10;
    std::size_t fed = 0;
    int rc = Z_OK;
    const Deadline limit(deadline);
    StepTimer stepTimer;
    try {
        while (rc != Z_STREAM_END) {
            limit.Check(stepTimer.Longest());
            stepTimer.Begin();
            const std::size_t more = std::min(kStep, bytes.size() - fed);
            z.avail_in = static_cast<uInt>(more);
            fed += more;
            const int flush = fed == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
            do {
                const std::size_t have = out.size();
                const std::size_t room =
                    out.capacity() > have ? std::min(kStep, out.capacity() - have) : kStep;
                out.resize(have + room);
                z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
                z.avail_out = static_cast<uInt>(room);
                rc = deflate(&z, flush);
                out.resize(have + room - z.avail_out);
                if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
                if (out.size() > maxBytes)
                    throw ResultRefused("查询结果超过 " + std::to_string(maxBytes >> 20) +
                                        " MB，请缩小查询范围");
            } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
            stepTimer.End();
        }
    } catch (...) {
        deflateEnd(&z);
        throw;
    }
    deflateEnd(&z);
    return out;
}

}  // namespace cloudsim
