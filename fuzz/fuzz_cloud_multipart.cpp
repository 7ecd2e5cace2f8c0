// Reads arbitrary bytes as an upload: the Content-Type line, then the body. What the reader
// takes must be parts lying in order inside the body, each ended by the delimiter, that the
// client's own encoder writes back to a body read the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cloudsim/multipart_parser.h"
#include "platform/memory_stream.h"
#include "transfer/NXMultipart.h"

namespace {

using cloudsim::FormPart;

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Header text goes out through the system code page, so only plain ASCII is sure to come
// back as it was.
bool Ascii(std::string_view s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// What the encoder can write back as the reader took it: it quotes names without escaping,
// keeps only a file name's last component, and gives only file parts a Content-Type.
bool Encodable(const FormPart& p) {
    if (!Ascii(p.name) || !Ascii(p.fileName) || !Ascii(p.contentType)) return false;
    if (p.name.find('"') != std::string::npos || p.fileName.find('"') != std::string::npos)
        return false;
    if (p.fileName.empty()) return p.contentType.empty();
    return p.fileName.find_first_of("\\:") == std::string::npos;
}

void CheckParts(std::string_view body, std::string_view boundary,
                const std::vector<FormPart>& parts, std::size_t maxParts) {
    Check(!parts.empty() && parts.size() <= maxParts);
    const std::string delimiter = "\r\n--" + std::string(boundary);
    const char* previousEnd = body.data();
    for (const FormPart& p : parts) {
        // Inside the body, after the part before it, and ended by the first delimiter after
        // its start.
        Check(p.value.data() >= previousEnd);
        const std::size_t offset = static_cast<std::size_t>(p.value.data() - body.data());
        Check(offset <= body.size() && p.value.size() <= body.size() - offset);
        Check(body.substr(offset + p.value.size(), delimiter.size()) == delimiter);
        Check(p.value.find(delimiter) == std::string_view::npos);
        previousEnd = p.value.data() + p.value.size() + delimiter.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = all.find('\n');
    if (eol == std::string_view::npos) return 0;
    // Exact-size copies, so that the sanitizer sees any read past either.
    const std::vector<char> typeCopy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(eol));
    const std::vector<char> bodyCopy(all.begin() + static_cast<std::ptrdiff_t>(eol) + 1, all.end());
    const std::string_view contentType(typeCopy.data(), typeCopy.size());
    const std::string_view body(bodyCopy.data(), bodyCopy.size());

    const std::string boundary = cloudsim::MultipartBoundary(contentType);
    if (!boundary.empty()) {
        Check(boundary.size() <= 200);
        Check(Lower(contentType).find("multipart/form-data") != std::string::npos);
        Check(contentType.find(boundary) != std::string_view::npos);
    }
    // The boundary the reader is given: from the Content-Type, or when there is none the
    // line itself, so that bodies are read whatever the header says.
    const std::string used = boundary.empty() ? std::string(contentType) : boundary;

    std::vector<FormPart> parts;
    std::string error;
    const bool read = cloudsim::ParseMultipart(body, used, parts, error, 16);
    if (!read) {
        Check(!error.empty());
        return 0;
    }
    Check(error.empty());
    CheckParts(body, used, parts, 16);

    // One part fewer allowed is refused.
    std::vector<FormPart> fewer;
    std::string fewerError;
    Check(!cloudsim::ParseMultipart(body, used, fewer, fewerError, parts.size() - 1));
    Check(!fewerError.empty());

    // The client's encoder writes the same parts again.
    if (!Ascii(used)) return 0;
    nx::TNXMultipart encoder;
    for (const FormPart& p : parts) {
        if (!Encodable(p)) return 0;
        if (p.fileName.empty()) {
            Check(encoder.PutBinaryField(p.name, p.value.data(),
                                         static_cast<std::int32_t>(p.value.size())));
        } else {
            platform::MemoryStream file;
            file.Write(p.value.data(), static_cast<std::int64_t>(p.value.size()));
            Check(encoder.PutFileField(p.name, p.fileName, file, p.contentType));
        }
    }
    platform::MemoryStream encoded;
    Check(encoder.EncodeToStream(used, encoded));
    const std::string again(reinterpret_cast<const char*>(encoded.Bytes().data()),
                            encoded.Bytes().size());
    std::vector<FormPart> reread;
    Check(cloudsim::ParseMultipart(again, used, reread, error, 16));
    Check(reread.size() == parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Check(reread[i].name == parts[i].name);
        Check(reread[i].fileName == parts[i].fileName);
        Check(reread[i].contentType == parts[i].contentType);
        Check(reread[i].value == parts[i].value);
    }
    return 0;
}
