#pragma once

// A strict reader of multipart/form-data bodies as the upload service receives them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cloudsim {

struct FormPart {
    std::string name;
    std::string fileName;  // empty for a plain field
    std::string contentType;
    std::string_view value;  // points into the body
};

// The boundary parameter of a Content-Type value; empty when there is none or it is not
// multipart/form-data.
std::string MultipartBoundary(std::string_view contentType);

// Splits body into its parts. False, with error set, on anything malformed: no opening
// delimiter, a part without a header block or a Content-Disposition name, a missing closing
// delimiter, more than maxParts parts.
bool ParseMultipart(std::string_view body, std::string_view boundary, std::vector<FormPart>& parts,
                    std::string& error, std::size_t maxParts = 16);

}  // namespace cloudsim
