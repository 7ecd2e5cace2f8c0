/*
 * Collects form fields in memory and writes them out as one multipart/form-data body. Each Put
 * method checks that the names can sit inside quotes on one header line, copies the value bytes
 * into a TFieldRecord and appends it to fields_. A method that refuses a field returns false and
 * adds nothing. EncodeToStream then writes every record in order: a boundary line, a
 * Content-Disposition header, a Content-Type line for file fields, a blank line, the raw bytes and
 * a CRLF, and a closing delimiter at the end. The list is the only shared state, and nothing is
 * ever removed from it.
 */
#include "transfer/NXMultipart.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/codepage.h"

namespace nx {
namespace {

// Header and delimiter text goes out in the system ANSI code page, values as stored.
void WriteText(platform::MemoryStream& stream, std::string_view text) {
    const std::string bytes = platform::TextToBytes(text, platform::SystemAnsiCodePage());
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// The text after the last backslash or colon; a forward slash is part of the name.
std::string_view LastComponent(std::string_view fileName) {
    // Example: "C:\dir\a.txt" and "C:a.txt" both give "a.txt", while "dir/a.txt" comes back whole.
    const auto cut = fileName.find_last_of("\\:");
    return cut == std::string_view::npos ? fileName : fileName.substr(cut + 1);
}

// A name goes out between quotes on a header line: a quote or a line end in it would end the
// name or the header early and let the rest pass for parts of the sender's making.
bool WritableName(std::string_view name) {
    return name.find_first_of("\r\n\"") == std::string_view::npos;
}

// The content type is not written between quotes, so only a line end could break its header line;
// a quote is allowed here.
bool WritableHeaderValue(std::string_view value) {
    return value.find_first_of("\r\n") == std::string_view::npos;
}

// Sizes the buffer from Size() and reads from position 0, so the copy holds the whole stream
// whatever its position was before.
std::vector<std::uint8_t> ReadWholeStream(platform::MemoryStream& stream) {
    std::vector<std::uint8_t> value(static_cast<std::size_t>(stream.Size()));
    stream.SetPosition(0);
    stream.Read(value.data(), stream.Size());
    return value;
}

}  // namespace

bool TNXMultipart::PutField(std::string_view aFieldName, std::string_view aFieldValue) {
    if (!WritableName(aFieldName)) return false;
    // The name is stored unchanged, and only the value is converted to UTF-8 bytes.
    const std::string utf8 = platform::TextToBytes(aFieldValue, platform::kCodePageUtf8);
    fields_.push_back({std::string(aFieldName), {}, {}, {utf8.begin(), utf8.end()}});
    return true;
}

bool TNXMultipart::PutFileField(std::string_view aFieldName, std::string_view aFileName,
                                std::string_view aContentType) {
    const std::filesystem::path path{std::string(aFileName)};
    std::error_code ec;
    // Only the last component of the file name is written, so only that part has to be free of
    // quotes and line ends.
    if (!WritableName(aFieldName) || !WritableName(LastComponent(aFileName)) ||
        !WritableHeaderValue(aContentType))
        return false;
    // A folder is not a file, as on the peers' platform.
    if (aFileName.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    platform::MemoryStream body;
    try {
        // A failed load throws; it is caught so that this method still answers false and adds
        // nothing.
        body.LoadFromFile(path);
    } catch (const std::exception&) {
        return false;
    }
    // The overload re-checks the names and copies the loaded bytes into the record, so the local
    // stream can be freed when this returns.
    return PutFileField(aFieldName, aFileName, body, aContentType);
}

bool TNXMultipart::PutFileField(std::string_view aFieldName, std::string_view aFileName,
                                platform::MemoryStream& aFileBody, std::string_view aContentType) {
    if (!WritableName(aFieldName) || !WritableName(LastComponent(aFileName)) ||
        !WritableHeaderValue(aContentType))
        return false;
    // An empty aFileName leaves FieldFileName empty, and EncodeToStream then writes the part with
    // no filename or Content-Type.
    fields_.push_back({std::string(aFieldName), std::string(aFileName), std::string(aContentType),
                       ReadWholeStream(aFileBody)});
    return true;
}

bool TNXMultipart::PutBinaryField(std::string_view aFieldName, const void* DataPtr,
                                  std::int32_t DataSize) {
    // A null pointer with size 0 is accepted and adds a field with an empty value.
    if (DataSize < 0 || (DataPtr == nullptr && DataSize > 0) || !WritableName(aFieldName))
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(DataPtr);
    fields_.push_back({std::string(aFieldName),
                       {},
                       {},
                       DataSize == 0 ? std::vector<std::uint8_t>{}
                                     : std::vector<std::uint8_t>(bytes, bytes + DataSize)});
    return true;
}

bool TNXMultipart::PutStreamField(std::string_view aFieldName, platform::MemoryStream& aStream) {
    if (!WritableName(aFieldName)) return false;
    aStream.SetPosition(0);
    // The bytes are copied straight from Memory() instead of through Read, which is why the
    // position stays at 0.
    const std::uint8_t* memory = aStream.Memory();
    fields_.push_back({std::string(aFieldName),
                       {},
                       {},
                       std::vector<std::uint8_t>(memory, memory + aStream.Size())});
    return true;
}

bool TNXMultipart::EncodeToStream(std::string_view aBoundary,
                                  platform::MemoryStream& aStream) const {
    // Returning before Clear leaves the caller's stream untouched when there is nothing to encode.
    if (fields_.empty()) return false;
    aStream.Clear();
    const std::string boundary(aBoundary);
    for (const auto& field : fields_) {
        WriteText(aStream, "--" + boundary + "\r\n");
        // Example: a file field "doc" with file "C:\x\a.txt" and type "text/plain" gives:
        // Content-Disposition: form-data; name="doc"; filename="a.txt", then the Content-Type line
        // and the Content-Transfer-Encoding: binary line.
        std::string header = "Content-Disposition: form-data; name=\"" + field.FieldName + "\"";
        if (!field.FieldFileName.empty()) {
            header += "; filename=\"";
            header += LastComponent(field.FieldFileName);
            header += "\"\r\nContent-Type: " + field.ContentType +
                      "\r\nContent-Transfer-Encoding: binary";
        }
        WriteText(aStream, header + "\r\n\r\n");
        // Value bytes go out exactly as stored, with no code page conversion.
        aStream.Write(field.FieldValue.data(), static_cast<std::int64_t>(field.FieldValue.size()));
        WriteText(aStream, "\r\n");
    }
    // The closing delimiter adds "--" after the boundary and ends the body.
    WriteText(aStream, "--" + boundary + "--\r\n");
    return true;
}

}  // namespace nx
