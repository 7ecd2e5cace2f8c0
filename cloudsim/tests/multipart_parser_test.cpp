#include "cloudsim/multipart_parser.h"

#include <gtest/gtest.h>

#include "platform/memory_stream.h"
#include "transfer/NXMultipart.h"

namespace cloudsim {
namespace {

constexpr const char* kBoundary = "----1A2B3C4D140509123_qb_boundary";

std::string Encoded(const std::string& value) {
    nx::TNXMultipart m;
    m.PutBinaryField("WEB_Request", value.data(), static_cast<std::int32_t>(value.size()));
    platform::MemoryStream out;
    m.EncodeToStream(kBoundary, out);
    return std::string(reinterpret_cast<const char*>(out.Bytes().data()),
                       static_cast<std::size_t>(out.Size()));
}

TEST(MultipartParser, ReadsWhatTheEncoderWrites) {
    // Binary bytes, a CRLF and a lookalike of the delimiter inside the value.
    const std::string value = std::string("a\0b\r\n--", 7) + "----1A2B\r\nx";
    std::vector<FormPart> parts;
    std::string error;
    const std::string body = Encoded(value);  // the parts point into it
    ASSERT_TRUE(ParseMultipart(body, kBoundary, parts, error)) << error;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "WEB_Request");
    EXPECT_EQ(parts[0].fileName, "");
    EXPECT_EQ(std::string(parts[0].value), value);

    const std::string empty = Encoded("");
    ASSERT_TRUE(ParseMultipart(empty, kBoundary, parts, error)) << error;
    EXPECT_EQ(parts.at(0).value.size(), 0u);
}

TEST(MultipartParser, PartWithoutValueEndsAtItsDelimiter) {
    // The headers' blank line runs straight into the next delimiter.
    const std::string body =
        std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--" +
        kBoundary + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nv\r\n--" + kBoundary +
        "--\r\n";
    std::vector<FormPart> parts;
    std::string error;
    ASSERT_TRUE(ParseMultipart(body, kBoundary, parts, error)) << error;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "a");
    EXPECT_EQ(std::string(parts[0].value), "");
    EXPECT_EQ(parts[1].name, "b");
    EXPECT_EQ(std::string(parts[1].value), "v");
}

TEST(MultipartParser, BoundaryFromContentType) {
    EXPECT_EQ(MultipartBoundary(std::string("multipart/form-data; boundary=") + kBoundary),
              kBoundary);
    EXPECT_EQ(MultipartBoundary("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
    EXPECT_EQ(MultipartBoundary("application/json; boundary=x"), "");
    EXPECT_EQ(MultipartBoundary("multipart/form-data"), "");
}

TEST(MultipartParser, RefusesMalformedBodies) {
    const std::string good = Encoded("value");
    const std::string cases[] = {
        "",
        "no delimiter at all",
        good.substr(0, good.size() - 10),  // closing delimiter cut off
        good.substr(0, 60),                // header block cut off
        std::string("--") + kBoundary + "\r\nX: y\r\n\r\nv\r\n--" + kBoundary + "--\r\n",
        std::string("--") + kBoundary + "\r\nContent-Disposition: form-data\r\n\r\nv\r\n--" +
            kBoundary + "--\r\n",                  // no name
        std::string("--") + kBoundary + "--\r\n",  // no parts
        std::string("--") + kBoundary + "garbage",
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body);
        std::vector<FormPart> parts;
        std::string error;
        EXPECT_FALSE(ParseMultipart(body, kBoundary, parts, error));
        EXPECT_FALSE(error.empty());
    }
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += std::string("--") + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n";
    many += std::string("--") + kBoundary + "--\r\n";
    std::vector<FormPart> parts;
    std::string error;
    EXPECT_FALSE(ParseMultipart(many, kBoundary, parts, error, 16));
}

}  // namespace
}  // namespace cloudsim
