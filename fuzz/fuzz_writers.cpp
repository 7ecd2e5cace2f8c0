// Writes arbitrary names and values with the JSON object writer (both escape forms) and the
// multipart encoder, and reads what they wrote back: the same members and parts, in order.
// The input is split at NUL bytes into names and values; text that is not UTF-8 is made so
// first, as every text the program holds is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cloudsim/multipart_parser.h"
#include "platform/codepage.h"
#include "platform/memory_stream.h"
#include "service/json_text.h"
#include "transfer/NXMultipart.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string> Pieces(std::string_view input) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '\0') {
            pieces.push_back(platform::StrictUtf8(input.substr(start, i - start)));
            start = i + 1;
        }
    }
    return pieces;
}

void CheckJson(const std::vector<std::string>& pieces, service::JsonEscape escape) {
    service::JsonObjectWriter writer(escape);
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2)
        writer.Add(pieces[i], pieces[i + 1]);
    const std::string text = writer.Text();
    if (escape == service::JsonEscape::kAscii)
        for (char c : text)
            Check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7f);
    const nlohmann::json read = nlohmann::json::parse(text, nullptr, false);
    Check(read.is_object());
    // A later member of the same name replaces an earlier one when read.
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        bool later = false;
        for (std::size_t j = i + 2; j + 1 < pieces.size(); j += 2)
            later = later || pieces[j] == pieces[i];
        if (!later) Check(read.at(pieces[i]) == pieces[i + 1]);
    }
}

void CheckMultipart(const std::vector<std::string>& pieces) {
    constexpr std::string_view kBoundary = "qvfuzzBoundary7MA4YWxkTrZu0gW";
    nx::TNXMultipart writer;
    std::vector<std::pair<std::string, std::string>> added;
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        const std::string& name = pieces[i];
        const std::string& value = pieces[i + 1];
        if (value.find(kBoundary) != std::string::npos) return;
        // Header text passes the ANSI code page: ASCII names are sure to come back as given.
        bool ascii = !name.empty();
        for (char c : name)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        const bool put =
            writer.PutBinaryField(name, value.data(), static_cast<std::int32_t>(value.size()));
        Check(put == (name.find_first_of("\r\n\"") == std::string::npos));
        if (!put) continue;
        if (!ascii || name.find(';') != std::string::npos) return;
        added.emplace_back(name, value);
    }
    if (added.empty()) return;
    platform::MemoryStream out;
    Check(writer.EncodeToStream(kBoundary, out));
    const std::string body(out.Bytes().begin(), out.Bytes().end());
    std::vector<cloudsim::FormPart> parts;
    std::string error;
    Check(cloudsim::ParseMultipart(body, kBoundary, parts, error, added.size() + 1));
    Check(parts.size() == added.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Check(parts[i].name == added[i].first);
        Check(parts[i].value == added[i].second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 14)) return 0;
    const std::vector<std::string> pieces =
        Pieces(std::string_view(reinterpret_cast<const char*>(data), size));
    CheckJson(pieces, service::JsonEscape::kPlain);
    CheckJson(pieces, service::JsonEscape::kAscii);
    CheckMultipart(pieces);
    return 0;
}
