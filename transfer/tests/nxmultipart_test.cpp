/*
 * Checks the multipart/form-data body that TNXMultipart builds. Fields are added through PutField,
 * PutBinaryField, PutStreamField and the two PutFileField overloads, and each field keeps its own
 * copy of its value. EncodeToStream then writes every field in order between boundary lines. The
 * expected bodies pin the layout byte for byte, and the size test derives the fixed overheads from
 * it. Other tests cover refused names, paths and content types, the empty list, reading files from
 * disk and text passing through the system ANSI code page, which AnsiCodePage switches for one
 * test.
 */
#include "transfer/NXMultipart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/codepage.h"
#include "testsupport/temp_dir.h"

namespace {

using nx::TNXMultipart;
using platform::MemoryStream;

// Encodes m and returns the body. It also checks that encoding succeeded and that the stream
// position ends at the end of what was written.
std::string Body(const TNXMultipart& m, const std::string& boundary) {
    MemoryStream s;
    EXPECT_TRUE(m.EncodeToStream(boundary, s));
    EXPECT_EQ(s.Position(), s.Size());
    return std::string(s.Bytes().begin(), s.Bytes().end());
}

// The length is passed explicitly, so data may hold embedded NUL bytes.
MemoryStream StreamOf(const std::string& data) {
    MemoryStream s;
    s.Write(data.data(), static_cast<std::int64_t>(data.size()));
    return s;
}

// Copies a field's stored value bytes into a string for comparison.
std::string Value(const nx::TFieldRecord& f) {
    return std::string(f.FieldValue.begin(), f.FieldValue.end());
}

// Sets the system ANSI code page for one test.
class AnsiCodePage {
public:
    // Saves the current code page before switching, so the destructor can restore it even when a
    // failed assertion ends the test early.
    explicit AnsiCodePage(int cp) : saved_(platform::SystemAnsiCodePage()) {
        platform::SetSystemAnsiCodePage(cp);
    }
    ~AnsiCodePage() { platform::SetSystemAnsiCodePage(saved_); }
    // Copying is deleted so only one object restores the saved page.
    AnsiCodePage(const AnsiCodePage&) = delete;
    AnsiCodePage& operator=(const AnsiCodePage&) = delete;

private:
    int saved_;
};

TEST(Multipart, UploadBodyIsLaidOutByteForByte) {
    TNXMultipart m;
    // The value holds a NUL and a 0xFF byte to show that stream values are written raw. The
    // explicit length 9 keeps the NUL.
    MemoryStream parcel = StreamOf(std::string("\x00\x01parcel\xFF", 9));
    ASSERT_TRUE(m.PutStreamField("WEB_Request", parcel));
    const std::string b = "----------0123456789ABCDEFGHIJKLM";
    ASSERT_EQ(b.size(), 33u);
    const std::string body = Body(m, b);
    // A stream field costs boundary + name + 49 bytes (33 + 11 + 49 = 93), and the closing line
    // costs boundary + 6 (39), which gives 132 plus the value.
    EXPECT_EQ(body.size(), 132u + 9u);
    EXPECT_EQ(body, "--" + b +
                        "\r\n"
                        "Content-Disposition: form-data; name=\"WEB_Request\"\r\n\r\n" +
                        std::string("\x00\x01parcel\xFF", 9) + "\r\n--" + b + "--\r\n");
}

TEST(Multipart, FileFieldsCarryNameTypeAndEncoding) {
    TNXMultipart m;
    MemoryStream file = StreamOf("select 1;");
    // The stream overload leaves the source stream at its end after copying it.
    ASSERT_TRUE(m.PutFileField("f", "C:\\scripts\\a.sql", file, "text/plain"));
    EXPECT_EQ(file.Position(), file.Size());
    // The field keeps the full path, while the body writes only its last component.
    EXPECT_EQ(m.Fields()[0].FieldFileName, "C:\\scripts\\a.sql");
    EXPECT_EQ(Body(m, "B"),
              "--B\r\n"
              "Content-Disposition: form-data; name=\"f\"; filename=\"a.sql\"\r\n"
              "Content-Type: text/plain\r\n"
              "Content-Transfer-Encoding: binary\r\n\r\n"
              "select 1;\r\n"
              "--B--\r\n");
}

// writtenFileName is the part of fileName expected after filename= in the body.
struct SizeCase {
    std::string boundary, name, fileName, writtenFileName, contentType;
    std::size_t valueSize;
};

TEST(Multipart, SizesFollowTheLayout) {
    // The last three cases show that the written name starts after the last backslash or colon,
    // while a forward slash is kept.
    const SizeCase cases[] = {
        {"b", "n", "", "", "", 0},
        {"boundary", "WEB_Request", "", "", "", 100},
        {"x", "file", "a.sql", "a.sql", "text/plain", 3},
        {"xyz", "f", "C:\\dir\\sub\\plugin.dll", "plugin.dll", "application/octet-stream", 1000},
        {"q", "f", "C:a.sql", "a.sql", "", 1},
        {"q", "f", "dir/a.sql", "dir/a.sql", "t", 0},
        {"q", "f", "D:\\dir/x", "dir/x", "t", 0},
    };
    TNXMultipart all;
    std::size_t allSize = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.fileName);
        TNXMultipart one;
        MemoryStream value = StreamOf(std::string(c.valueSize, 'v'));
        const std::size_t b = c.boundary.size(), n = c.name.size();
        std::size_t fieldSize;
        if (c.fileName.empty()) {
            ASSERT_TRUE(one.PutStreamField(c.name, value));
            ASSERT_TRUE(all.PutStreamField(c.name, value));
            // A stream field is "--", b and CRLF, the 38-byte disposition prefix, the name, a
            // quote and two CRLFs, then the value and CRLF. The fixed part is 2 + 2 + 38 + 5 + 2 =
            // 49 bytes.
            fieldSize = b + n + 49 + c.valueSize;
        } else {
            ASSERT_TRUE(one.PutFileField(c.name, c.fileName, value, c.contentType));
            ASSERT_TRUE(all.PutFileField(c.name, c.fileName, value, c.contentType));
            // A file field drops the 5-byte header ending and adds 69 bytes of filename,
            // Content-Type and Content-Transfer-Encoding text: 49 - 5 + 69 = 113.
            fieldSize = b + n + c.writtenFileName.size() + c.contentType.size() + 113 + c.valueSize;
            EXPECT_NE(Body(one, c.boundary).find("filename=\"" + c.writtenFileName + "\"\r\n"),
                      std::string::npos);
        }
        // The closing "--", b, "--" and CRLF add b + 6.
        EXPECT_EQ(Body(one, c.boundary).size(), fieldSize + b + 6);
        allSize += fieldSize - b + 1;  // all fields go out with the boundary "Z"
    }
    // The body has one closing line with the one-byte boundary: 1 + 6.
    EXPECT_EQ(Body(all, "Z").size(), allSize + 1 + 6);
}

TEST(Multipart, EdgeFormsOfFields) {
    TNXMultipart m;
    MemoryStream empty;
    // An empty file name writes no filename, Content-Type or encoding lines, so the part looks
    // like a plain field.
    ASSERT_TRUE(m.PutFileField("noname", "", empty, "text/plain"));
    // An empty content type still writes its header, with nothing after the colon.
    ASSERT_TRUE(m.PutFileField("notype", "a.bin", empty, ""));
    // A zero-length binary field accepts a null pointer.
    ASSERT_TRUE(m.PutBinaryField("blank", nullptr, 0));
    ASSERT_TRUE(m.PutField("dup", "1"));
    // A repeated name adds a second field; nothing is merged or replaced.
    ASSERT_TRUE(m.PutField("dup", "2"));
    EXPECT_EQ(m.FieldCount(), 5);
    EXPECT_EQ(Body(m, "B"),
              "--B\r\nContent-Disposition: form-data; name=\"noname\"\r\n\r\n\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"notype\"; filename=\"a.bin\"\r\n"
              "Content-Type: \r\nContent-Transfer-Encoding: binary\r\n\r\n\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"blank\"\r\n\r\n\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"dup\"\r\n\r\n1\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"dup\"\r\n\r\n2\r\n"
              "--B--\r\n");
}

TEST(Multipart, EmptyListLeavesTheStreamAlone) {
    TNXMultipart m;
    MemoryStream s = StreamOf("keep");
    s.SetPosition(2);
    // With no fields, EncodeToStream returns false without touching the target stream, so its size
    // and position stay as they were.
    EXPECT_FALSE(m.EncodeToStream("B", s));
    EXPECT_EQ(s.Size(), 4);
    EXPECT_EQ(s.Position(), 2);
}

TEST(Multipart, FieldsOwnTheirValues) {
    TNXMultipart m;
    char buffer[] = "abc";
    // The binary value is copied by the put, so the later change to buffer must not appear in the
    // body.
    ASSERT_TRUE(m.PutBinaryField("bin", buffer, 3));
    buffer[0] = 'X';

    // The upload request encodes into the stream it added: the field must hold its own copy.
    MemoryStream s = StreamOf("parcel");
    s.SetPosition(3);
    // The put reads the stream from its start whatever its position, and leaves it at position 0.
    ASSERT_TRUE(m.PutStreamField("WEB_Request", s));
    EXPECT_EQ(s.Position(), 0);
    // The result below is the body alone, so the stream's earlier content is overwritten.
    ASSERT_TRUE(m.EncodeToStream("B", s));
    const std::string first(s.Bytes().begin(), s.Bytes().end());
    EXPECT_EQ(first,
              "--B\r\nContent-Disposition: form-data; name=\"bin\"\r\n\r\nabc\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"WEB_Request\"\r\n\r\nparcel\r\n"
              "--B--\r\n");
    // Encoding reads the list only: again into the same stream gives the same body.
    ASSERT_TRUE(m.EncodeToStream("B", s));
    EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().end()), first);
    EXPECT_EQ(m.FieldCount(), 2);
}

TEST(Multipart, RefusesBadBinaryInputWithoutAdding) {
    TNXMultipart m;
    char byte = 'a';
    // A negative size, or a null pointer with a nonzero size, is refused and nothing is added.
    EXPECT_FALSE(m.PutBinaryField("neg", &byte, -1));
    EXPECT_FALSE(m.PutBinaryField("null", nullptr, 4));
    EXPECT_EQ(m.FieldCount(), 0);
    EXPECT_TRUE(m.Fields().empty());
}

// A name that would end its quotes or its header line early is refused by every add.
TEST(Multipart, RefusesNamesItCannotWrite) {
    TNXMultipart m;
    platform::MemoryStream body;
    body.Write("x", 1);
    char byte = 'a';
    // Each bad text holds a quote, CR or LF. It is tried as a field name, as the last component of
    // a file path and, through the disk overload, as a whole path.
    for (const char* bad : {"a\"b", "a\rb", "a\nb", "x\"; filename=\"evil.exe", "\r\n--B\r\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(m.PutField(bad, "v"));
        EXPECT_FALSE(m.PutBinaryField(bad, &byte, 1));
        EXPECT_FALSE(m.PutStreamField(bad, body));
        EXPECT_FALSE(m.PutFileField(bad, "f.txt", body, "text/plain"));
        EXPECT_FALSE(m.PutFileField("f", std::string("C:\\dir\\") + bad, body, "text/plain"));
        EXPECT_FALSE(m.PutFileField("f", bad, "text/plain"));
    }
    // A content type is checked the same way, since it is written on its own header line.
    EXPECT_FALSE(m.PutFileField("f", "f.txt", body, "text/plain\r\nX-Evil: 1"));
    EXPECT_EQ(m.FieldCount(), 0);
    // Only the written last component counts, and other text passes as before.
    EXPECT_TRUE(m.PutFileField("f", "C:\\a\"b\\f.txt", body, "text/plain"));
    // Non-ASCII text, semicolons and equals signs pass in names. Values may hold CR, LF and quotes
    // because they are written raw.
    EXPECT_TRUE(m.PutField("名字 ;=", "v\r\n\""));
    EXPECT_EQ(m.FieldCount(), 2);
}

TEST(Multipart, FileFieldsFromDisk) {
    qv::test::TempDir dir;
    const std::string data("bytes\x00\r\n", 8);
    // The data holds a NUL and a CRLF to show that the file is read in binary. The temporary
    // ofstream is closed at the end of the statement.
    std::ofstream(dir / "x.sql", std::ios::binary) << data;

    TNXMultipart m;
    EXPECT_FALSE(m.PutFileField("f", (dir / "missing.sql").string(), "t"));
    // A directory exists but is refused like a missing file.
    EXPECT_FALSE(m.PutFileField("f", dir.path().string(), "t")) << "a folder is not a file";
    EXPECT_FALSE(m.PutFileField("f", "", "t"));
    EXPECT_EQ(m.FieldCount(), 0);

    const std::string path = (dir / "x.sql").string();
    ASSERT_TRUE(m.PutFileField("f", path, "application/sql"));
    ASSERT_EQ(m.FieldCount(), 1);
    EXPECT_EQ(m.Fields()[0].FieldFileName, path);
    EXPECT_EQ(m.Fields()[0].ContentType, "application/sql");
    // The value is the whole file content, NUL and CRLF included.
    EXPECT_EQ(Value(m.Fields()[0]), data);
    // Forward slashes do not separate components, so a POSIX path is written whole.
    EXPECT_NE(Body(m, "B").find("filename=\"" + path + "\""), std::string::npos);
}

TEST(Multipart, TextGoesThroughTheAnsiCodePage) {
    TNXMultipart m;
    ASSERT_TRUE(m.PutField("ascii", "plain text"));
    ASSERT_TRUE(m.PutField("商户", "中文"));
    EXPECT_EQ(Value(m.Fields()[0]), "plain text");
    EXPECT_EQ(Value(m.Fields()[1]), "中文") << "values are stored as UTF-8";
    // Header text goes out in the ANSI code page (936 here), values as stored.
    EXPECT_NE(Body(m, "B").find("name=\"\xC9\xCC\xBB\xA7\"\r\n\r\n中文\r\n"), std::string::npos);

    AnsiCodePage western(1252);
    // Under code page 1252 this character has no mapping, so the stored value becomes the
    // substitute: values pass through the ANSI code page on the put.
    ASSERT_TRUE(m.PutField("lost", "中"));
    EXPECT_EQ(Value(m.Fields()[2]), "?");
}

}  // namespace
