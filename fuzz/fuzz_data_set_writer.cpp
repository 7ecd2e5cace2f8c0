// Builds a data set from arbitrary bytes (field types from the first bytes, then values split
// at NUL bytes), saves it and loads it again: every field, row and value comes back as it was
// set. A value a field refuses when set is left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client_dataset.h"
#include "platform/memory_stream.h"

namespace {

using platform::FieldType;

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 12)) return 0;
    static const FieldType kTypes[] = {
        FieldType::kString, FieldType::kWideString, FieldType::kInteger,   FieldType::kMemo,
        FieldType::kFloat,  FieldType::kBoolean,    FieldType::kFixedChar, FieldType::kLargeint};
    const int fields = 1 + data[0] % 4;
    if (size < static_cast<std::size_t>(fields) + 1) return 0;
    platform::ClientDataSet ds;
    for (int f = 0; f < fields; ++f) {
        const FieldType type = kTypes[data[1 + f] % 8];
        const bool sized = type == FieldType::kString || type == FieldType::kWideString ||
                           type == FieldType::kFixedChar;
        ds.FieldDefs().push_back({"F" + std::to_string(f), type, sized ? 16 : 0});
    }
    ds.CreateDataSet();
    std::vector<std::vector<std::string>> expected;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1 + fields,
                                size - 1 - static_cast<std::size_t>(fields));
    std::size_t at = 0;
    while (at <= rest.size() && expected.size() < 16) {
        ds.Append();
        std::vector<std::string> row;
        for (int f = 0; f < fields; ++f) {
            std::size_t end = rest.find('\0', at);
            if (end == std::string_view::npos) end = rest.size();
            const std::string value(
                rest.substr(std::min(at, rest.size()), end - std::min(at, rest.size())));
            at = end + 1;
            platform::Field& field = ds.Fields(f);
            try {
                field.SetAsString(value);
            } catch (const platform::EDatabaseError&) {
            }
            row.push_back(field.AsString());
        }
        ds.Post();
        expected.push_back(row);
        if (at > rest.size()) break;
    }
    platform::MemoryStream saved;
    ds.SaveToStream(saved);
    platform::ClientDataSet loaded;
    saved.SetPosition(0);
    loaded.LoadFromStream(saved);
    Check(loaded.FieldCount() == fields);
    Check(loaded.RecordCount() == static_cast<int>(expected.size()));
    std::size_t r = 0;
    for (loaded.First(); !loaded.Eof(); loaded.Next(), ++r)
        for (int f = 0; f < fields; ++f)
            Check(loaded.Fields(f).AsString() == expected[r][static_cast<std::size_t>(f)]);
    return 0;
}
