#include "transfer/nxlzo.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <string>
#include <vector>

#include "testsupport/corpus.h"
#include "testsupport/files.h"

namespace {

using nx::ELzoError;
using qv::test::Bytes;
using qv::test::FromHex;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A deliberately plain model of the LZO1X-1 compression loop (32-bit dictionary of absolute
// positions, byte-by-byte comparisons); the real compressor must write the same bytes.
Bytes ModelCompress(const Bytes& in) {
    const std::size_t n = in.size();
    Bytes out;
    auto putLength = [&out](std::size_t len) {
        if (len < 0x8000) {
            out = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8)};
        } else {
            std::size_t low = (len & 0x7FFF) | 0x8000, high = len >> 15;
            out = {static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(low >> 8),
                   static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(high >> 8)};
        }
    };
    auto zeroExtend = [&out](std::size_t v) {
        for (; v > 255; v -= 255)
            out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(v));
    };
    auto literals = [&](std::size_t from, std::size_t t) {
        if (t <= 3) {
            out[out.size() - 2] |= static_cast<std::uint8_t>(t);
        } else if (t <= 18) {
            out.push_back(static_cast<std::uint8_t>(t - 3));
        } else {
            out.push_back(0);
            zeroExtend(t - 18);
        }
        out.insert(out.end(), in.begin() + from, in.begin() + from + t);
    };
    putLength(n);
    if (n == 0) return out;
    if (n <= 13) {
        out.push_back(static_cast<std::uint8_t>(17 + n));
        out.insert(out.end(), in.begin(), in.end());
        return out;
    }
    std::vector<long> dict(16384, -1);
    std::size_t ii = 0, ip = 4;
    const std::size_t limit = n - 9;
    auto index1 = [&in](std::size_t p) {
        std::uint32_t k =
            ((((std::uint32_t{in[p + 3]} << 6) ^ in[p + 2]) << 5 ^ in[p + 1]) << 5) ^ in[p];
        return ((33 * k) >> 5) & 0x3FFF;
    };
    auto usable = [&](long m, std::size_t p, bool* farOnly) {
        *farOnly = false;
        if (m < 0 || p - m > 49151) return false;
        if (p - m <= 2048 || in[m + 3] == in[p + 3]) return true;
        *farOnly = true;
        return false;
    };
    while (true) {
        std::size_t slot = index1(ip);
        long m = dict[slot];
        bool farOnly;
        bool ok = usable(m, ip, &farOnly);
        if (!ok && farOnly) {
            slot = (slot & 0x7FF) ^ 0x201F;
            m = dict[slot];
            ok = usable(m, ip, &farOnly);
        }
        bool isMatch = ok && in[m] == in[ip] && in[m + 1] == in[ip + 1] && in[m + 2] == in[ip + 2];
        dict[slot] = static_cast<long>(ip);
        if (!isMatch) {
            if (++ip >= limit) break;
            continue;
        }
        if (ip > ii) literals(ii, ip - ii);
        std::size_t d = ip - m, len = 3;
        while (ip + len < n && in[m + len] == in[ip + len])
            ++len;
        if (len <= 8 && d <= 2048) {
            out.push_back(static_cast<std::uint8_t>(((len - 1) << 5) | (((d - 1) & 7) << 2)));
            out.push_back(static_cast<std::uint8_t>((d - 1) >> 3));
        } else {
            std::size_t w;
            if (d <= 16384) {
                w = d - 1;
                if (len <= 33) {
                    out.push_back(static_cast<std::uint8_t>(32 | (len - 2)));
                } else {
                    out.push_back(32);
                    zeroExtend(len - 33);
                }
            } else {
                w = d - 16384;
                std::uint8_t marker = static_cast<std::uint8_t>(16 | ((w & 16384) >> 11));
                if (len <= 9) {
                    out.push_back(static_cast<std::uint8_t>(marker | (len - 2)));
                } else {
                    out.push_back(marker);
                    zeroExtend(len - 9);
                }
            }
            out.push_back(static_cast<std::uint8_t>((w & 63) << 2));
            out.push_back(static_cast<std::uint8_t>(w >> 6));
        }
        ip += len;
        ii = ip;
        if (ip >= limit) break;
    }
    if (n > ii) literals(ii, n - ii);
    return out;
}

// Round-trips through every entry point and checks the block against the bound.
Bytes Verify(const Bytes& input) {
    Bytes block = nx::LzoCompress(input);
    EXPECT_LE(block.size(), nx::LzoCompressBound(input.size()));
    EXPECT_EQ(nx::LzoStoredLength(block.data(), block.size()), input.size());
    EXPECT_EQ(nx::LzoDecompress(block), input);

    Bytes out(input.size() + 1, 0xEE);
    EXPECT_EQ(nx::LzoDecompressBlock(block.data(), block.size(), out.data(), out.size()),
              input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the stored length";
    return block;
}

struct GoldenCase {
    const char* name;
    Bytes input;
    Bytes expectedPrefix;
    std::size_t expectedSize;  // 0: the prefix is the whole block
};

TEST(LzoBlock, GoldenBlocks) {
    const std::vector<GoldenCase> cases = {
        {"empty", {}, FromHex("00 00"), 0},
        {"eight bytes", Text("ABCDEFGH"), Concat(FromHex("08 00 19"), Text("ABCDEFGH")), 0},
        {"fourteen equal bytes", Bytes(14, 0x41), Concat(FromHex("0E 00 0B"), Bytes(14, 0x41)), 0},
        {"100 x a", Bytes(100, 0x61), FromHex("64 00 02 61 61 61 61 61 20 3E 00 00"), 0},
        {"abc x 30", qv::test::Repeated("abc", 30),
         FromHex("5A 00 04 61 62 63 61 62 63 61 20 32 08 00"), 0},
        {"32767 zeros", Bytes(32767, 0), FromHex("FF 7F"), 1},
        {"32768 zeros", Bytes(32768, 0), FromHex("00 80 01 00"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes block = Verify(c.input);
        if (c.expectedSize == 0) {
            EXPECT_EQ(block, c.expectedPrefix);
        } else {
            ASSERT_GE(block.size(), c.expectedPrefix.size());
            EXPECT_EQ(Bytes(block.begin(), block.begin() + c.expectedPrefix.size()),
                      c.expectedPrefix);
        }
    }
}

TEST(LzoBlock, RoundTripsCorpusAtManySizes) {
    for (std::size_t size : {1u, 3u, 4u, 13u, 14u, 15u, 17u, 18u, 19u, 64u, 300u, 4096u, 70000u}) {
        for (const auto& entry : qv::test::StandardCorpus(size)) {
            SCOPED_TRACE(entry.name + " " + std::to_string(size));
            Verify(entry.data);
        }
    }
    // Matches beyond the M3 window (M4) and literal runs longer than 255 bytes.
    Bytes far = qv::test::RandomBytes(40000, 7);
    Bytes copy(far.begin(), far.begin() + 500);
    Verify(Concat(far, copy));
}

// Long inputs cross many moves of the compressor's dictionary base; near and far repeats
// exercise M2, M3 and M4 matches.
TEST(LzoBlock, WritesExactlyTheModelsBytes) {
    Bytes mixed;
    for (std::uint32_t seed = 1; mixed.size() < (3u << 20); ++seed) {
        Bytes chunk = seed % 3 == 0   ? qv::test::RandomBytes(20000 + seed * 977, seed)
                      : seed % 3 == 1 ? qv::test::SqlText(30000 + seed * 131, seed)
                                      : qv::test::BinaryRecords(25000, seed);
        mixed.insert(mixed.end(), chunk.begin(), chunk.end());
        if (mixed.size() > 60000 && seed % 2 == 0) {  // a far copy, 16 to 48 KiB back
            std::size_t back = 16384 + (seed * 7919) % 32000;
            Bytes copy(mixed.end() - back, mixed.end() - back + 300);
            mixed.insert(mixed.end(), copy.begin(), copy.end());
        }
    }
    for (std::size_t size : {14u, 100u, 5000u, 70000u, 200000u}) {
        Bytes part(mixed.begin(), mixed.begin() + size);
        EXPECT_EQ(nx::LzoCompress(part), ModelCompress(part)) << size;
    }
    EXPECT_EQ(nx::LzoCompress(mixed), ModelCompress(mixed));
    // Incompressible input with short repeats planted at irregular places and distances (near
    // to past the M3 window): matches turn up at every point of a long literal scan.
    Bytes sparse = qv::test::RandomBytes(300000, 11);
    for (std::size_t i = 50000; i + 8 < sparse.size(); i += 37 + i % 29) {
        std::size_t back = 1 + (i * 7919) % 49000;
        std::copy_n(sparse.begin() + static_cast<std::ptrdiff_t>(i - back), 4,
                    sparse.begin() + static_cast<std::ptrdiff_t>(i));
    }
    EXPECT_EQ(nx::LzoCompress(sparse), ModelCompress(sparse));
    Bytes zeros(1u << 20, 0);
    zeros.push_back(1);
    EXPECT_EQ(nx::LzoCompress(zeros), ModelCompress(zeros));
}

TEST(LzoBlock, RandomInputStaysWithinBound) {
    Bytes block = nx::LzoCompress(qv::test::RandomBytes(70000, 3));
    EXPECT_LT(block.size(), 78821u);
    EXPECT_EQ(nx::LzoCompressBound(70000), 78821u);
}

TEST(LzoBlock, CoreLeavesTheTailForTheFinalRun) {
    Bytes input = Concat(Bytes(100, 0x61), Text("xyz"));
    Bytes out(nx::LzoCompressBound(input.size()));
    nx::LzoCoreResult core = nx::LzoCompressCore(input.data(), input.size(), out.data());
    EXPECT_EQ(core.leftOver, 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + core.written),
              FromHex("02 61 61 61 61 61 20 3E 00 00"));
    EXPECT_THROW(nx::LzoCompressCore(input.data(), 13, out.data()), ELzoError);
}

// Our stream with the end-of-stream marker appended is a valid liblzo2 stream.
TEST(LzoPeer, LiblzoDecodesOurStreams) {
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    for (std::size_t size : {0u, 1u, 13u, 14u, 1000u, 65536u, 1u << 20}) {
        for (const auto& entry : qv::test::StandardCorpus(size)) {
            SCOPED_TRACE(entry.name + " " + std::to_string(size));
            Bytes block = nx::LzoCompress(entry.data);
            std::size_t header = size < 32768 ? 2 : 4;
            Bytes stream = Concat(Bytes(block.begin() + header, block.end()), FromHex("11 00 00"));
            Bytes out(size + 16);
            lzo_uint outLen = out.size();
            ASSERT_EQ(
                lzo1x_decompress_safe(stream.data(), stream.size(), out.data(), &outLen, nullptr),
                LZO_E_OK);
            out.resize(outLen);
            EXPECT_EQ(out, entry.data);
        }
    }
}

// liblzo2's compressors (the 999 one emits M1 matches) decode with ours once the marker is
// replaced by our length header.
TEST(LzoPeer, WeDecodeLiblzoStreams) {
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    std::vector<std::uint8_t> work(LZO1X_999_MEM_COMPRESS);
    for (bool best : {false, true}) {
        for (std::size_t size : {1u, 14u, 1000u, 65536u, 1u << 20}) {
            for (const auto& entry : qv::test::StandardCorpus(size)) {
                SCOPED_TRACE(entry.name + " " + std::to_string(size) + (best ? " 999" : " 1"));
                Bytes stream(size + size / 16 + 64 + 3);
                lzo_uint len = stream.size();
                int rc = best ? lzo1x_999_compress(entry.data.data(), size, stream.data(), &len,
                                                   work.data())
                              : lzo1x_1_compress(entry.data.data(), size, stream.data(), &len,
                                                 work.data());
                ASSERT_EQ(rc, LZO_E_OK);
                ASSERT_GE(len, 3u);
                stream.resize(len - 3);
                Bytes header = size < 32768 ? Bytes{static_cast<std::uint8_t>(size),
                                                    static_cast<std::uint8_t>(size >> 8)}
                                            : Bytes{static_cast<std::uint8_t>(size),
                                                    static_cast<std::uint8_t>((size >> 8) | 0x80),
                                                    static_cast<std::uint8_t>(size >> 15),
                                                    static_cast<std::uint8_t>(size >> 23)};
                EXPECT_EQ(nx::LzoDecompress(Concat(header, stream)), entry.data);
            }
        }
    }
}

TEST(LzoDecoder, AcceptsTheMarkerOnlyAtTheEnd) {
    EXPECT_EQ(nx::LzoDecompress(FromHex("03 00 14 61 62 63 11 00 00")), Text("abc"));
    EXPECT_THROW(nx::LzoDecompress(FromHex("03 00 14 61 62 63 11 00 00 00")), ELzoError);
}

// Streams our encoder never writes but LZO1X allows: each is checked against liblzo2 too.
TEST(LzoDecoder, DecodesM1MatchesAsLiblzoDoes) {
    Bytes longRun(2100);
    for (std::size_t i = 0; i < longRun.size(); ++i)
        longRun[i] = static_cast<std::uint8_t>(i % 251);
    struct Case {
        const char* name;
        Bytes stream;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        // Start run of 2 literals, then a near M1: distance 2, length 2.
        {"near M1 after the start run", FromHex("13 61 62 04 00"), Text("abab")},
        // 5 literals, M2 (length 3, distance 1) with one trailing literal, then a near M1.
        {"near M1 after a match", FromHex("02 61 61 61 61 61 41 00 62 04 00"), Text("aaaaaaaabab")},
        // 2100 literals, then a far M1: distance 2049, length 3.
        {"far M1 after a literal run",
         Concat(Concat(FromHex("00 00 00 00 00 00 00 00 00 2A"), longRun), FromHex("00 00")),
         Concat(longRun, Bytes(longRun.begin() + 51, longRun.begin() + 54))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes withMarker = Concat(c.stream, FromHex("11 00 00"));
        Bytes peer(c.expected.size() + 16);
        lzo_uint peerLen = peer.size();
        ASSERT_EQ(lzo1x_decompress_safe(withMarker.data(), withMarker.size(), peer.data(), &peerLen,
                                        nullptr),
                  LZO_E_OK);
        peer.resize(peerLen);
        ASSERT_EQ(peer, c.expected);
        std::size_t n = c.expected.size();
        Bytes header = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
        EXPECT_EQ(nx::LzoDecompress(Concat(header, c.stream)), c.expected);
    }
}

struct BadBlock {
    const char* name;
    Bytes block;
    std::size_t capacity;
};

TEST(LzoDecoder, RefusesBadBlocksCleanly) {
    const std::vector<BadBlock> cases = {
        {"no header", FromHex("05"), 16},
        {"half a long header", FromHex("00 80 01"), 1 << 16},
        {"destination too small", FromHex("05 00 16 61 62 63 64 65"), 4},
        {"nothing after the header", FromHex("05 00"), 16},
        {"literal run passes the block end", FromHex("05 00 16 61 62"), 16},
        {"literal run passes the stored length", FromHex("02 00 16 61 62 63 64 65"), 16},
        {"match before the output start", FromHex("07 00 15 61 62 63 64 21 10 00"), 16},
        {"M1 before the output start", FromHex("05 00 13 61 62 04 01"), 16},
        {"ends inside a match", FromHex("08 00 15 61 62 63 64 21 00"), 16},
        {"ends inside a zero extension", FromHex("40 00 15 61 62 63 64 20 00 00"), 256},
        {"stream shorter than the stored length", FromHex("06 00 15 61 62 63 64"), 16},
        {"data after the end marker", FromHex("01 00 12 61 11 00 00 61"), 16},
        // Found by fuzzing against liblzo2: the last match decodes past the stored length.
        {"match passes the stored length", FromHex("0b 00 16 3b a5 a7 00 62 29 00 00"), 64},
        {"a stream behind a zero length", FromHex("00 00 12 61"), 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copy into an exact-size buffer so that the sanitizers see any overread.
        std::vector<std::uint8_t> block(c.block);
        std::vector<std::uint8_t> out(c.capacity);
        EXPECT_THROW(nx::LzoDecompressBlock(block.data(), block.size(), out.data(), out.size()),
                     ELzoError);
    }
}

// A block decodes only when liblzo2, given exactly the stored length as room, decodes its
// stream to exactly that many bytes; then both give the same bytes.
TEST(LzoDecoder, AgreesWithLiblzoOnTheStoredLength) {
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    const Bytes stream = FromHex("16 3b a5 a7 00 62 29 00 00");  // decodes to 16 bytes
    for (std::size_t n : {1u, 5u, 11u, 15u, 16u, 17u, 32u}) {
        SCOPED_TRACE(n);
        Bytes withMarker = Concat(stream, FromHex("11 00 00"));
        Bytes peer(n);
        lzo_uint peerLen = peer.size();
        bool peerOk = lzo1x_decompress_safe(withMarker.data(), withMarker.size(), peer.data(),
                                            &peerLen, nullptr) == LZO_E_OK &&
                      peerLen == n;
        Bytes block = Concat({static_cast<std::uint8_t>(n), 0}, stream);
        if (peerOk) {
            EXPECT_EQ(nx::LzoDecompress(block), peer);
        } else {
            EXPECT_THROW(nx::LzoDecompress(block), ELzoError);
        }
        EXPECT_EQ(peerOk, n == 16);
    }
}

TEST(LzoDecoder, EveryTruncationFailsCleanly) {
    Bytes input = Concat(qv::test::SqlText(3000), qv::test::RandomBytes(200));
    Bytes block = nx::LzoCompress(input);
    for (std::size_t len = 0; len < block.size(); ++len) {
        std::vector<std::uint8_t> prefix(block.begin(), block.begin() + len);
        std::vector<std::uint8_t> out(input.size());
        EXPECT_THROW(nx::LzoDecompressBlock(prefix.data(), prefix.size(), out.data(), out.size()),
                     ELzoError)
            << "prefix " << len;
    }
}

TEST(LzoDecoder, RefusesImpossibleLengthsBeforeAllocating) {
    EXPECT_THROW(nx::LzoDecompress(FromHex("FF FF FF FF 11 00 00")), ELzoError);
}

}  // namespace
