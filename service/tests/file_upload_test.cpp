/*
 * Tests UploadFile, which sends a local file as a single multipart/form-data field named
 * WEB_Request. That field holds a parcel with the file's bytes and its remote name. The tests
 * check the body byte for byte and the boundary format. They also check that missing paths and
 * directories are refused, the failure text for statuses outside 2xx, and that an empty file still
 * yields a complete body.
 */
#include "service/file_upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/memory_stream.h"
#include "testsupport/http_test_server.h"
#include "testsupport/temp_dir.h"
#include "transfer/nxparcel.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::TestResponse;

TEST(UploadFile, SendsOneMultipartFieldHoldingTheParcel) {
    qv::test::TempDir dir;
    std::ofstream(dir / "a.sql", std::ios::binary) << "hello";
    HttpTestServer server;
    server.SetHandler([](const auto&) { return TestResponse{200, "  上传成功 \r\n"}; });
    std::string reply;
    ASSERT_TRUE(service::UploadFile(server.Url("/upfile.asq"), (dir / "a.sql").string(),
                                    "sql\\a.sql", reply));
    // The reply is stripped of its surrounding spaces and CRLF.
    EXPECT_EQ(reply, "上传成功");

    auto request = server.LastRequest();
    EXPECT_EQ(request.Header("Connection"), "Keep-Alive");
    const std::string contentType = request.Header("Content-Type");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        contentType, m,
        std::regex("multipart/form-data; boundary=(----[0-9A-F]{8}[0-9]{9}_qb_boundary)")))
        << contentType;
    const std::string boundary = m[1];
    // Four dashes, eight hex digits, nine decimal digits and the 12-character suffix: 4 + 8 + 9 +
    // 12 = 33.
    EXPECT_EQ(boundary.size(), 33u);

    // The parcel the upload service expects, byte for byte, between the part's header block
    // and the closing delimiter.
    nx::TNXParcel expected;
    platform::MemoryStream content;
    content.Write("hello", 5);
    // The expected image is built from the same file bytes and remote name the upload was given.
    expected.PutStreamGoods("FileContent", &content, 1);
    expected.PutStringGoods("FileName", "sql\\a.sql", 1);
    platform::MemoryStream image;
    ASSERT_TRUE(expected.SaveToStream(image));
    const std::string parcel(image.Bytes().begin(), image.Bytes().end());
    const std::string head =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"WEB_Request\"\r\n\r\n";
    EXPECT_EQ(request.body, head + parcel + "\r\n--" + boundary + "--\r\n");
}

TEST(UploadFile, BoundariesDifferAndMissingFilesFail) {
    EXPECT_NE(service::MakeUploadBoundary(), service::MakeUploadBoundary());
    qv::test::TempDir dir;
    std::string reply;
    EXPECT_FALSE(
        service::UploadFile("http://127.0.0.1:9/", (dir / "missing.sql").string(), "x", reply));
    EXPECT_NE(reply.find("missing.sql"), std::string::npos);
    EXPECT_FALSE(service::UploadFile("http://127.0.0.1:9/", dir.path().string(), "x", reply));
    std::ofstream(dir / "empty.sql", std::ios::binary);
    // An empty file is accepted (see the last test), so this failure comes from the unused
    // address.
    EXPECT_FALSE(
        service::UploadFile(qv::test::UnusedLocalUrl(), (dir / "empty.sql").string(), "x", reply));
    EXPECT_FALSE(reply.empty());
}

TEST(UploadFile, AStatusOutside2xxFailsWithItsCodeTextAndBody) {
    qv::test::TempDir dir;
    std::ofstream(dir / "a.sql", std::ios::binary) << "hello";
    HttpTestServer server;
    const std::string address = "服务器 127.0.0.1:" + std::to_string(server.Port()) + " 返回 ";
    // Each failure text has the server address, then the status with its reason phrase where one
    // is known, then the trimmed body after a full-width colon when the body is not empty; 599 has
    // no phrase.
    const struct {
        int status;
        const char* body;
        std::string expected;
    } cases[] = {
        {413, "", address + "413 Request entity too large"},
        {500, " 磁盘已满\r\n", address + "500 Internal server error：磁盘已满"},
        {302, "", address + "302 Found"},
        {599, "x", address + "599：x"},
    };
    for (const auto& c : cases) {
        server.SetHandler([&c](const auto&) { return TestResponse{c.status, c.body}; });
        std::string reply;
        EXPECT_FALSE(service::UploadFile(server.Url(), (dir / "a.sql").string(), "a\\b", reply));
        EXPECT_EQ(reply, "上传失败：" + c.expected);
    }
}

TEST(UploadFile, AnEmptyFileStillMakesAWellFormedBody) {
    qv::test::TempDir dir;
    std::ofstream(dir / "empty.sql", std::ios::binary);
    HttpTestServer server;
    std::string reply;
    ASSERT_TRUE(service::UploadFile(server.Url(), (dir / "empty.sql").string(), "a\\b", reply));
    const std::string body = server.LastRequest().body;
    EXPECT_NE(body.find("FileContent"), std::string::npos);
    // The body still closes with the final delimiter after an empty content field.
    EXPECT_NE(body.find("_qb_boundary--\r\n"), std::string::npos);
}

}  // namespace
