// Reads arbitrary reply texts with the depth-limited reader. nlohmann's own parse of the same
// text is the reference: a document it accepts is refused as too deep exactly when it nests
// past the limit, and otherwise read as the same value; a text it refuses is never read as a
// value, nor is a text holding a NUL byte (where the parser would stop). What is read nests within
// the limit and writes out stably (written, read back and written again, it is the same text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/json_text.h"

namespace {

using nlohmann::json;

void Check(bool condition) {
    if (!condition) std::abort();
}

// Levels of arrays and objects, counted without recursion: the reference may be deep.
int Depth(const json& root) {
    int deepest = 0;
    std::vector<std::pair<const json*, int>> pending{{&root, 0}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        ++depth;
        deepest = std::max(deepest, depth);
        for (const json& child : *value)
            pending.emplace_back(&child, depth);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    json read;
    const service::JsonParse result = service::ParseJsonReply(text, read);
    const json reference = json::parse(text, nullptr, false);
    if (reference.is_discarded() || text.find('\0') != std::string_view::npos) {
        Check(result != service::JsonParse::kOk);
        return 0;
    }
    if (Depth(reference) > service::kMaxJsonDepth) {
        Check(result == service::JsonParse::kTooDeep);
        return 0;
    }
    Check(result == service::JsonParse::kOk);
    Check(read == reference);

    const std::string written = read.dump();
    json again;
    Check(service::ParseJsonReply(written, again) == service::JsonParse::kOk);
    Check(again.dump() == written);
    return 0;
}
