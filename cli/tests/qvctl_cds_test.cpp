/*
 * Runs the qvctl binary's "cds dump" subcommand against data-packet fixtures and checks its JSON
 * and CSV output, gzip input read from standard input, and how it fails on bad input. Fixture and
 * FixtureBytes find and load fixture files, Gzip builds compressed input in memory with zlib, and
 * Lines splits captured output so that single rows can be checked. Each test starts a separate
 * process through RunProcess and checks its exit code, standard output and standard error.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>

#include "testsupport/fixtures.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"

namespace {

using qv::test::RunProcess;

// Turns a name inside the datapacket fixture directory into a path string that can be passed as a
// command-line argument.
std::string Fixture(const std::string& name) {
    return qv::test::FixturePath("datapacket/" + name).string();
}

// Reads the whole fixture as raw bytes into a std::string, so it can be compressed or fed to
// standard input.
std::string FixtureBytes(const std::string& name) {
    auto b = qv::test::ReadFileBytes(Fixture(name));
    return {b.begin(), b.end()};
}

// Compresses data into a complete gzip stream in one call. windowBits 31 (15 plus 16) makes zlib
// write a gzip header and trailer instead of a zlib wrapper.
std::string Gzip(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst-case compressed size, so one deflate call with Z_FINISH fits in
    // the buffer and returns Z_STREAM_END.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes actually written, which total_out has counted since
    // deflateInit2.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Keeps only pieces that end in eol, so text after the last separator is dropped: "a\nb" gives
// {"a"} and "a\nb\n" gives {"a","b"}. An empty string gives no lines.
std::vector<std::string> Lines(const std::string& s, const std::string& eol = "\n") {
    std::vector<std::string> out;
    std::size_t p = 0, e;
    while ((e = s.find(eol, p)) != std::string::npos) {
        out.push_back(s.substr(p, e - p));
        p = e + eol.size();
    }
    return out;
}

// The JSON form puts the field list and the opening of "rows" on the first line, then one row per
// line with a trailing comma, and the last row closes with "]}".
TEST(QvctlCds, DumpsTheFixturesAsJson) {
    auto r = RunProcess(QVCTL_PATH, {"cds", "dump", Fixture("customer.cds")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 56u);  // fields line + 55 rows
    EXPECT_TRUE(
        lines[0].starts_with("{\"fields\":[{\"name\":\"CustNo\",\"type\":\"r8\",\"size\":8},{"
                             "\"name\":\"Company\",\"type\":\"string\",\"size\":30},"
                             "{\"name\":\"Addr1\""))
        << lines[0];
    EXPECT_NE(lines[0].find(
                  "{\"name\":\"LastInvoiceDate\",\"type\":\"dateTime\",\"size\":8}],\"rows\":["),
              std::string::npos);
    EXPECT_EQ(lines[1],
              "[1221,\"Kauai Dive Shoppe\",\"4-976 Sugarloaf Hwy\",\"Suite 103\",\"Kapaa "
              "Kauai\",\"HI\",\"94766-1234\",\"US\","
              "\"808-555-0269\",\"808-555-0278\",8.5,\"Erica Norman\",\"1995-02-02 01:05:03\"],");
    // Null fields come out as JSON null, and only the first 80 characters of this row are
    // compared.
    EXPECT_EQ(
        lines[2].substr(0, 80),
        "[1231,\"Unisco - this some extra few w\",\"PO Box Z-547\",null,\"Freeport\",null,null,");
    EXPECT_EQ(lines.back().substr(lines.back().size() - 2), "]}");

    auto c = RunProcess(QVCTL_PATH, {"cds", "dump", Fixture("country.cds")});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    EXPECT_EQ(Lines(c.out).size(), 19u);
    // The memo text of the bin.hex field comes out as a JSON string with its CR LF pairs escaped.
    EXPECT_NE(c.out.find("{\"name\":\"Text\",\"type\":\"bin.hex\",\"size\":4}"), std::string::npos);
    EXPECT_NE(c.out.find("[\"Argentina\",\"Buenos Aires\",\"South America\",2777815,32300003,"
                         "\"This is memo line 1\\r\\nThis is memo line 2\\r\\nThis is memo line "
                         "3\\r\\nThis is memo line 4\\r\\n\"]"),
              std::string::npos)
        << c.out;
}

// The CSV form ends records with CR LF, so Lines splits on "\r\n". The first record holds the
// field names, and null fields become empty cells.
TEST(QvctlCds, DumpsCsvAndAcceptsGzip) {
    auto r = RunProcess(QVCTL_PATH, {"cds", "dump", Fixture("customer.cds"), "--csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = Lines(r.out, "\r\n");
    ASSERT_EQ(lines.size(), 56u);
    EXPECT_EQ(lines[0],
              "CustNo,Company,Addr1,Addr2,City,State,Zip,Country,Phone,FAX,TaxRate,Contact,"
              "LastInvoiceDate");
    EXPECT_EQ(lines[2].substr(0, 66),
              "1231,Unisco - this some extra few w,PO Box Z-547,,Freeport,,,Baham");

    auto plain = RunProcess(QVCTL_PATH, {"cds", "dump", Fixture("country.cds")});
    // "-" makes qvctl read the packet from standard input, and the gzip-compressed bytes must give
    // exactly the same dump as the plain file.
    auto zipped = RunProcess(QVCTL_PATH, {"cds", "dump", "-"}, Gzip(FixtureBytes("country.cds")));
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
    EXPECT_EQ(zipped.out, plain.out);
}

// Each malformed input must exit with status 1, write exactly one error line that names the file,
// and write nothing to standard output. Usage errors, such as a missing path or an unknown flag,
// exit with 2 instead.
TEST(QvctlCds, BadInputIsOneLineAndStatus1) {
    qv::test::TempDir dir;
    std::string country = FixtureBytes("country.cds");
    std::string gz = Gzip(country);
    // The cases are a packet cut at 300 bytes, plain text, a gzip stream cut in half, and a
    // well-formed gzip stream whose content is not a packet.
    const std::pair<const char*, std::string> cases[] = {
        {"truncated", country.substr(0, 300)},
        {"not a packet", "hello"},
        {"corrupt gzip", gz.substr(0, gz.size() / 2)},
        {"gzip of garbage", Gzip("garbage")},
    };
    for (const auto& [label, bytes] : cases) {
        // Every case overwrites the same file name, so the check for "bad.cds" in the error holds
        // for each case. The temporary ofstream is flushed and closed at the end of the statement,
        // before qvctl runs.
        std::ofstream(dir / "bad.cds", std::ios::binary) << bytes;
        auto r = RunProcess(QVCTL_PATH, {"cds", "dump", (dir / "bad.cds").string()});
        EXPECT_EQ(r.exitCode, 1) << label;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << label << ": " << r.err;
        EXPECT_NE(r.err.find("bad.cds"), std::string::npos) << label << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << label;
    }
    EXPECT_EQ(RunProcess(QVCTL_PATH, {"cds", "dump"}).exitCode, 2);
    EXPECT_EQ(RunProcess(QVCTL_PATH, {"cds", "dump", Fixture("country.cds"), "--xml"}).exitCode, 2);
}

}  // namespace
