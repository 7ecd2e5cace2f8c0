/*
 * Parses multipart/form-data bodies into form parts. MultipartBoundary checks the media type and
 * takes its boundary parameter. ParseMultipart then walks the body from one delimiter to the next,
 * reads each part's header lines for its name, file name and content type, and takes as its value
 * the bytes up to the following delimiter. HeaderParameter reads parameter values, quoted or bare.
 * ParseMultipart reports a failure as false with a short error text, and MultipartBoundary as an
 * empty string.
 */
#include "cloudsim/multipart_parser.h"

#include <algorithm>
#include <cctype>

namespace cloudsim {
namespace {

// Lowers ASCII letters byte by byte through unsigned char, because std::tolower on a negative char
// is undefined.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Strips only spaces and tabs from both ends; any other whitespace stays.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The value of parameter key (lower case) in a header value of ';'-separated parameters.
bool HeaderParameter(std::string_view header, std::string_view key, std::string& value) {
    // Parameters begin after a ';', so the leading media or disposition type is never matched as a
    // key.
    std::size_t pos = header.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = header.substr(pos + 1);
        std::size_t eq = rest.find('=');
        // A parameter without '=' ends the search as not found, even when the key comes later.
        if (eq == std::string_view::npos) return false;
        std::string_view name = TrimBlanks(rest.substr(0, eq));
        rest = TrimBlanks(rest.substr(eq + 1));
        std::string v;
        std::size_t consumed;
        // A quoted value runs to the next quote with no escapes, so a ';' inside it is kept:
        // filename="a;b" gives a;b.
        if (!rest.empty() && rest.front() == '"') {
            std::size_t close = rest.find('"', 1);
            if (close == std::string_view::npos) return false;
            v = std::string(rest.substr(1, close - 1));
            consumed = close + 1;
        } else {
            consumed = rest.find(';');
            if (consumed == std::string_view::npos) consumed = rest.size();
            v = std::string(TrimBlanks(rest.substr(0, consumed)));
        }
        // Only the parameter name is lowered, so the comparison ignores case only if key is passed
        // in lower case.
        if (Lower(name) == key) {
            value = v;
            return true;
        }
        std::size_t next = rest.find(';', consumed);
        if (next == std::string_view::npos) return false;
        // rest is a sub-view of header, so the next ';' is turned back into an offset in header
        // for the next round.
        pos = static_cast<std::size_t>(rest.data() + next - header.data());
    }
    return false;
}

}  // namespace

// "Multipart/Form-Data; boundary=abc" gives abc; any other type, a missing or empty boundary, or
// one over 200 bytes gives an empty string.
std::string MultipartBoundary(std::string_view contentType) {
    if (Lower(TrimBlanks(contentType.substr(0, contentType.find(';')))) != "multipart/form-data")
        return {};
    std::string boundary;
    if (!HeaderParameter(contentType, "boundary", boundary)) return {};
    if (boundary.empty() || boundary.size() > 200) return {};
    return boundary;
}

bool ParseMultipart(std::string_view body, std::string_view boundary, std::vector<FormPart>& parts,
                    std::string& error, std::size_t maxParts) {
    parts.clear();
    if (boundary.empty()) {
        error = "no boundary";
        return false;
    }
    // Every delimiter after the first must follow a CRLF, and that CRLF belongs to the delimiter
    // rather than to the value before it.
    const std::string delimiter = "--" + std::string(boundary);
    const std::string inner = "\r\n" + delimiter;
    std::size_t pos;
    if (body.substr(0, delimiter.size()) == delimiter) {
        pos = delimiter.size();
    } else {
        // A preamble ends with a line break before the first delimiter.
        std::size_t at = body.find(inner);
        if (at == std::string_view::npos) {
            error = "no opening delimiter";
            return false;
        }
        pos = at + inner.size();
    }
    for (;;) {
        // A delimiter followed by "--" closes the body; anything after it is ignored, and a body
        // that closes before any part is a failure.
        if (body.substr(pos, 2) == "--") {
            if (parts.empty()) error = "no parts";
            return !parts.empty();
        }
        // Transport padding after the delimiter is allowed before its line break.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t'))
            ++pos;
        if (body.substr(pos, 2) != "\r\n") {
            error = "delimiter not followed by a line break";
            return false;
        }
        pos += 2;
        const std::size_t headersEnd = body.find("\r\n\r\n", pos);
        // The header block ends at the first blank line and the value at the next CRLF-delimiter;
        // a blank line found only past that delimiter means the part has no header block of its
        // own.
        const std::size_t valueEnd = body.find(inner, pos);
        if (headersEnd == std::string_view::npos || valueEnd == std::string_view::npos ||
            headersEnd > valueEnd) {
            error = "part without a header block or an end";
            return false;
        }
        // Checked before the part is built, so at most maxParts parts are ever kept.
        if (parts.size() >= maxParts) {
            error = "too many parts";
            return false;
        }
        FormPart part;
        bool disposition = false;
        std::string_view headers = body.substr(pos, headersEnd - pos);
        while (!headers.empty()) {
            std::size_t eol = headers.find("\r\n");
            std::string_view line = headers.substr(0, eol);
            // Header lines are split on CRLF; headers other than these two are ignored, and a
            // repeated Content-Disposition overwrites the name.
            headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                error = "malformed part header";
                return false;
            }
            const std::string name = Lower(TrimBlanks(line.substr(0, colon)));
            std::string_view value = TrimBlanks(line.substr(colon + 1));
            if (name == "content-disposition") {
                if (Lower(TrimBlanks(value.substr(0, value.find(';')))) != "form-data" ||
                    !HeaderParameter(value, "name", part.name)) {
                    error = "Content-Disposition without form-data and a name";
                    return false;
                }
                // filename is optional; when it is absent, fileName keeps its default.
                HeaderParameter(value, "filename", part.fileName);
                disposition = true;
            } else if (name == "content-type") {
                part.contentType = std::string(value);
            }
        }
        if (!disposition) {
            error = "part without Content-Disposition";
            return false;
        }
        // With no value at all the blank line's line break already starts the delimiter.
        const std::size_t valueStart = std::min(headersEnd + 4, valueEnd);
        part.value = body.substr(valueStart, valueEnd - valueStart);
        parts.push_back(std::move(part));
        // Leaves pos just past the boundary text, at the closing "--", the padding or the CRLF
        // that the top of the loop checks.
        pos = valueEnd + inner.size();
    }
}

}  // namespace cloudsim
