#pragma once

// Collects form fields in memory and writes them out as one multipart/form-data body. The
// encoder does no network work; the caller makes up the boundary and sends the headers.
// Bad input never raises: the operations answer False and leave the list unchanged. A field
// or file name holding CR, LF or '"', or a content type holding CR or LF, is bad input: it
// could not be written as one quoted name on one header line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_stream.h"

namespace nx {

struct TFieldRecord {
    std::string FieldName;
    // Empty for a plain field. For a file field the name as the caller gave it, possibly a
    // full path; only its last component is written.
    std::string FieldFileName;
    // Empty for a plain field; the part's Content-Type for a file field.
    std::string ContentType;
    // A private copy taken when the field was added.
    std::vector<std::uint8_t> FieldValue;
};

// Fields are kept in the order added and never removed or replaced; a second field under the
// same name becomes a second part. After an add returns, nothing refers to the caller's text,
// buffer, stream or file.
class TNXMultipart {
public:
    TNXMultipart() = default;

    std::int32_t FieldCount() const { return static_cast<std::int32_t>(fields_.size()); }
    const std::vector<TFieldRecord>& Fields() const { return fields_; }

    // A plain field holding the text as UTF-8, after a pass through the system ANSI code page
    // (characters it lacks become '?').
    bool PutField(std::string_view aFieldName, std::string_view aFieldValue);

    // A file field holding the whole file. False, adding nothing, when the file is missing or
    // cannot be read.
    bool PutFileField(std::string_view aFieldName, std::string_view aFileName,
                      std::string_view aContentType);

    // A file field holding the whole stream; aFileName is only a name and is never opened.
    // Reads from position 0 and leaves the position at the end. An empty aFileName makes a
    // plain field.
    bool PutFileField(std::string_view aFieldName, std::string_view aFileName,
                      platform::MemoryStream& aFileBody, std::string_view aContentType);

    // A plain field holding a copy of DataSize bytes at DataPtr. False, adding nothing, for a
    // negative size or a null address with a positive size.
    bool PutBinaryField(std::string_view aFieldName, const void* DataPtr, std::int32_t DataSize);

    // A plain field holding a copy of the stream's whole memory; the position ends at 0.
    bool PutStreamField(std::string_view aFieldName, platform::MemoryStream& aStream);

    // Replaces the stream's content by the encoded body and leaves the position at its end.
    // False, leaving the stream untouched, when there are no fields. Nothing is quoted or
    // escaped and the boundary is not checked against the values.
    bool EncodeToStream(std::string_view aBoundary, platform::MemoryStream& aStream) const;

private:
    std::vector<TFieldRecord> fields_;
};

}  // namespace nx
