#include "transfer/NXFish.h"

#include <gtest/gtest.h>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "testsupport/corpus.h"
#include "testsupport/temp_dir.h"

namespace {

using nx::TBlock;
using nx::TCipherMode;
using nx::TNXFish;
using nx::TStringMode;
using qv::test::Bytes;

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (auto b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TBlock ToBlock(const Bytes& b) {
    TBlock block{};
    std::copy(b.begin(), b.end(), block.begin());
    return block;
}

void Key(TNXFish& fish, const Bytes& key) {
    fish.InitialiseByte(key, static_cast<std::int32_t>(key.size()));
}

// Expects fn to throw exactly E with the given message.
template <typename E>
void ExpectThrow(const std::function<void()>& fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other exception: " << e.what();
    }
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

// Eric Young's ECB set: key, plain, cipher.
const char* const kEcbVectors[][3] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// His key-length set: the first n bytes of one key (n = 1..24) over one plain block.
const char* const kSetKeyKey = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
const char* const kSetKeyPlain = "FEDCBA9876543210";
const char* const kSetKeyCipher[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
    "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
    "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
    "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
    "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

TEST(NXFish, EcbVectors) {
    TNXFish fish;
    for (const auto& v : kEcbVectors) {
        Key(fish, FromHex(v[0]));
        TBlock out{}, back{};
        fish.EncBlock(ToBlock(FromHex(v[1])), out);
        EXPECT_EQ(ToHex(out), v[2]) << "key " << v[0];
        fish.DecBlock(out, back);
        EXPECT_EQ(ToHex(back), v[1]) << "key " << v[0];
    }
}

TEST(NXFish, KeyLengthVectors) {
    TNXFish fish;
    Bytes key = FromHex(kSetKeyKey);
    for (std::size_t n = 1; n <= std::size(kSetKeyCipher); ++n) {
        fish.InitialiseByte(key, static_cast<std::int32_t>(n));
        TBlock out{};
        fish.EncBlock(ToBlock(FromHex(kSetKeyPlain)), out);
        EXPECT_EQ(ToHex(out), kSetKeyCipher[n - 1]) << n << "-byte key";
    }
}

// His chaining vectors: key 0123456789ABCDEFF0E1D2C3B4A59687, IV FEDCBA9876543210, and the
// 29 bytes "7654321 Now is the time for " with its terminating zero. The CBC vector encrypts
// them zero-filled to 32 bytes; CFB64 and OFB64 are stream modes, so the first 29 bytes of our
// padded cipher text must match.
TEST(NXFish, ChainingVectors) {
    const Bytes key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    const Bytes iv = FromHex("FEDCBA9876543210");
    Bytes data = Text("7654321 Now is the time for ");
    data.push_back(0);
    struct Case {
        TCipherMode mode;
        std::size_t length;  // message bytes given to the cipher
        const char* expected;
    } cases[] = {
        {TCipherMode::CBC, 32, "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC"},
        {TCipherMode::CFB, 29, "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3"},
        {TCipherMode::OFB, 29, "E73214A2822139CA62B343CC5B65587310DD908D0C241B2263C2CF80DA"},
    };
    for (const auto& c : cases) {
        TNXFish fish;
        Key(fish, key);
        fish.SetCipherMode(c.mode);
        fish.SetStringMode(TStringMode::smNormal);
        fish.LoadIVByte(iv, 8);
        Bytes message = data;
        message.resize(c.length, 0);
        Bytes cipher;
        fish.EncAnsiString(message, cipher);
        std::string expected = c.expected;
        ASSERT_GE(cipher.size(), expected.size() / 2);
        EXPECT_EQ(ToHex(cipher).substr(0, expected.size()), expected);

        fish.LoadIVByte(iv, 8);
        Bytes plain;
        fish.DecAnsiString(cipher, plain);
        EXPECT_EQ(plain, message);
    }
}

// Nettle's Blowfish on random keys and data, mode by mode.
TEST(NXFish, AgreesWithNettle) {
    std::mt19937 rng(7);
    auto random = [&rng](std::size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng());
        return b;
    };
    for (int round = 0; round < 40; ++round) {
        Bytes key = random(1 + rng() % 56);
        Bytes iv = random(8);
        Bytes data = random(8 * (1 + rng() % 700));
        blowfish_ctx peer;
        blowfish_set_key(&peer, key.size(), key.data());

        for (auto mode : {TCipherMode::ECB, TCipherMode::CBC, TCipherMode::CFB, TCipherMode::OFB}) {
            Bytes expected(data.size());
            Bytes v = iv;
            switch (mode) {
                case TCipherMode::ECB:
                    blowfish_encrypt(&peer, data.size(), expected.data(), data.data());
                    break;
                case TCipherMode::CBC:
                    cbc_encrypt(&peer, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), 8,
                                v.data(), data.size(), expected.data(), data.data());
                    break;
                case TCipherMode::CFB:
                    cfb_encrypt(&peer, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), 8,
                                v.data(), data.size(), expected.data(), data.data());
                    break;
                case TCipherMode::OFB:
                    for (std::size_t i = 0; i < data.size(); i += 8) {
                        blowfish_encrypt(&peer, 8, v.data(), v.data());
                        for (int k = 0; k < 8; ++k)
                            expected[i + k] = data[i + k] ^ v[k];
                    }
                    break;
            }
            TNXFish fish;
            Key(fish, key);
            fish.SetCipherMode(mode);
            fish.SetStringMode(TStringMode::smNormal);
            fish.LoadIVByte(iv, 8);
            Bytes cipher;
            fish.EncAnsiString(data, cipher);
            ASSERT_EQ(cipher.size(), data.size() + 8);
            ASSERT_EQ(Bytes(cipher.begin(), cipher.end() - 8), expected)
                << "mode " << static_cast<int>(mode) << ", key of " << key.size() << " bytes";
            fish.LoadIVByte(iv, 8);
            Bytes plain;
            fish.DecAnsiString(cipher, plain);
            ASSERT_EQ(plain, data);
        }
    }
}

TEST(NXFish, TextForm) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"abc", "MK7X"},
        {"a", "ME"},
        {"ab", "MK6"},
        {"", ""},
        {"\xFF\xFF\xFF", "zzzz"},
        {std::string("\0\0\0\0", 4), "++++++"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nx::FishTextEncode(Text(c.bytes)), c.text);
        EXPECT_EQ(nx::FishTextDecode(Text(c.text)), Text(c.bytes));
    }
    // A last single character carries no whole byte.
    EXPECT_EQ(nx::FishTextDecode(Text("MK7XM")), Text("abc"));
    for (std::string bad : {"MK7 ", "MK7X\n", "MK==", "MK7X\r\nMK"}) {
        ExpectThrow<nx::EConvertError>(
            [&] { nx::FishTextDecode(Text(bad)); },
            "Blowfish: Error converting from Base64 - invalid character");
    }
}

// Runs one message through every whole-message entry point and checks they agree.
class EveryForm : public ::testing::TestWithParam<TCipherMode> {
protected:
    void EncryptEverywhere(const Bytes& key, const Bytes& iv, const Bytes& message) {
        qv::test::TempDir dir;
        auto fresh = [&](TStringMode sm) {
            auto fish = std::make_unique<TNXFish>();
            Key(*fish, key);
            fish->SetCipherMode(GetParam());
            fish->SetStringMode(sm);
            fish->LoadIVByte(iv, static_cast<std::int32_t>(iv.size()));
            return fish;
        };
        Bytes raw;
        fresh(TStringMode::smNormal)->EncAnsiString(message, raw);
        if (message.empty()) {
            EXPECT_TRUE(raw.empty());
        } else {
            EXPECT_EQ(raw.size(), message.size() + 8 - message.size() % 8);
            EXPECT_EQ(raw.size() % 8, 0u);
        }

        Bytes text;
        fresh(TStringMode::smEncode)->EncAnsiString(message, text);
        EXPECT_EQ(text, Text(nx::FishTextEncode(raw)));

        platform::MemoryStream in, out;
        in.Write(message.data(), static_cast<std::int64_t>(message.size()));
        fresh(TStringMode::smNormal)->EncStream(in, out);
        EXPECT_EQ(out.Bytes(), raw);
        EXPECT_EQ(out.Position(), out.Size());

        platform::MemoryStream mem;
        fresh(TStringMode::smNormal)
            ->EncMemoryToStream(message.data(), static_cast<std::int32_t>(message.size()), mem);
        EXPECT_EQ(mem.Bytes(), raw);

        WriteFile(dir / "plain", message);
        fresh(TStringMode::smNormal)->EncFile(dir / "plain", dir / "cipher");
        Bytes file = ReadFile(dir / "cipher");
        // Unlike the other forms, a file always has an end to pad.
        EXPECT_EQ(file.size(), message.size() + 8 - message.size() % 8);
        if (!message.empty()) {
            EXPECT_EQ(file, raw);
        }

        // And back, each form from its own result.
        Bytes plain;
        if (!message.empty()) {
            fresh(TStringMode::smNormal)->DecAnsiString(raw, plain);
            EXPECT_EQ(plain, message);
            plain.clear();
            fresh(TStringMode::smEncode)->DecAnsiString(text, plain);
            EXPECT_EQ(plain, message);
        }
        platform::MemoryStream back;
        fresh(TStringMode::smNormal)->DecStream(out, back);
        EXPECT_EQ(back.Bytes(), message);
        platform::MemoryStream backMem;
        fresh(TStringMode::smNormal)
            ->DecMemoryToStream(raw.data(), static_cast<std::int32_t>(raw.size()), backMem);
        EXPECT_EQ(backMem.Bytes(), message);
        fresh(TStringMode::smNormal)->DecFile(dir / "cipher", dir / "back");
        EXPECT_EQ(ReadFile(dir / "back"), message);
    }
};

TEST_P(EveryForm, RoundTripsAndAgrees) {
    const Bytes key = Text("parcel key");
    const Bytes iv = FromHex("0102030405060708");
    for (std::size_t n : {0, 1, 7, 8, 9, 4090, 4095, 4096, 4097, 8192, 8200, 20000}) {
        SCOPED_TRACE(n);
        Bytes message = qv::test::RandomBytes(n, static_cast<std::uint32_t>(n));
        EncryptEverywhere(key, iv, message);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryForm,
                         ::testing::Values(TCipherMode::ECB, TCipherMode::CBC, TCipherMode::CFB,
                                           TCipherMode::OFB));

TEST(NXFish, PaddingIsAWholeBlockOfEightsOnABlockBoundary) {
    TNXFish fish;
    fish.InitialiseString("key");
    fish.SetStringMode(TStringMode::smNormal);
    Bytes eight = Text("12345678"), cipher;
    fish.EncAnsiString(eight, cipher);
    ASSERT_EQ(cipher.size(), 16u);
    TBlock pad{}, expected{};
    pad.fill(8);
    fish.EncBlock(pad, expected);
    EXPECT_EQ(Bytes(cipher.begin() + 8, cipher.end()), Bytes(expected.begin(), expected.end()));

    Bytes seven = Text("1234567");
    fish.EncAnsiString(seven, cipher);
    EXPECT_EQ(cipher.size(), 8u);

    fish.SetStringMode(TStringMode::smEncode);
    fish.EncAnsiString(eight, cipher);
    EXPECT_EQ(cipher.size(), 22u);  // 16 bytes: five groups of three and one byte
}

TEST(NXFish, EmptyInputs) {
    TNXFish fish;
    fish.InitialiseString("key");
    Bytes output = Text("old");
    fish.EncAnsiString({}, output);
    EXPECT_EQ(output, Text("old"));
    fish.DecAnsiString({}, output);
    EXPECT_EQ(output, Text("old"));

    // Streams and memory with nothing to do need no key at all.
    TNXFish keyless;
    platform::MemoryStream in, out;
    out.Write("tail", 4);
    keyless.EncStream(in, out);
    keyless.DecStream(in, out);
    keyless.EncMemoryToStream(nullptr, 0, out);
    EXPECT_EQ(out.Size(), 4);
    EXPECT_EQ(out.Position(), 0);
}

TEST(NXFish, ReadinessChecks) {
    TNXFish fish;
    const std::string noKey = "Blowfish: Key not set";
    TBlock block{};
    Bytes out;
    qv::test::TempDir dir;
    WriteFile(dir / "in", Text("x"));
    const std::vector<std::function<void()>> dataOps = {
        [&] { fish.EncBlock(block, block); },
        [&] { fish.DecBlock(block, block); },
        [&] { fish.EncBuffer(8); },
        [&] { fish.DecBuffer(8); },
        [&] { fish.EncAnsiString({}, out); },
        [&] { fish.DecAnsiString({}, out); },
        [&] { fish.EncFile(dir / "in", dir / "out"); },
        [&] { fish.DecFile(dir / "missing", dir / "out"); },
    };
    for (const auto& op : dataOps)
        ExpectThrow<nx::EKeyError>(op, noKey);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    fish.InitialiseString("key");
    for (auto mode : {TCipherMode::CBC, TCipherMode::CFB, TCipherMode::OFB}) {
        fish.SetCipherMode(mode);
        for (const auto& op : dataOps)
            ExpectThrow<nx::EKeyError>(op, "Blowfish: IV not set");
    }
    fish.LoadIVString("iv");
    fish.EncBlock(block, block);

    fish.Burn();
    for (const auto& op : dataOps)
        ExpectThrow<nx::EKeyError>(op, noKey);
    platform::MemoryStream in, outStream;
    in.Write("x", 1);
    ExpectThrow<nx::EKeyError>([&] { fish.EncStream(in, outStream); }, noKey);
}

TEST(NXFish, KeyLimits) {
    TNXFish fish;
    const std::string message = "Blowfish: Key must be between 1 and 56 bytes";
    Bytes key57(57, 'k');
    ExpectThrow<nx::EKeyError>([&] { fish.InitialiseByte(key57, 57); }, message);
    ExpectThrow<nx::EKeyError>([&] { fish.InitialiseByte(key57, 0); }, message);
    ExpectThrow<nx::EKeyError>([&] { fish.InitialiseString(""); }, message);
    fish.InitialiseByte(key57, 56);

    // A refused key leaves the previous one in force.
    TBlock plain{}, before{}, after{};
    fish.EncBlock(plain, before);
    ExpectThrow<nx::EKeyError>([&] { fish.InitialiseString(std::string(57, 'a')); }, message);
    fish.EncBlock(plain, after);
    EXPECT_EQ(before, after);

    // Text keys count their code page 936 bytes: a Chinese character is two.
    ASSERT_EQ(platform::SystemAnsiCodePage(), 936);
    std::string han28, han29;
    for (int i = 0; i < 28; ++i)
        han28 += "\xE5\xAF\x86";  // 密
    han29 = han28 + "\xE5\xAF\x86";
    fish.InitialiseString(han28);
    ExpectThrow<nx::EKeyError>([&] { fish.InitialiseString(han29); }, message);

    // A text key keys the cipher exactly as its bytes do.
    TNXFish a, b;
    a.InitialiseString("商户1001");
    std::string gbk = platform::TextToBytes("商户1001", 936);
    ASSERT_EQ(gbk.size(), 8u);
    Key(b, Bytes(gbk.begin(), gbk.end()));
    TBlock ca{}, cb{};
    a.EncBlock(plain, ca);
    b.EncBlock(plain, cb);
    EXPECT_EQ(ca, cb);
}

TEST(NXFish, ChainingVectorRunsOnAndFoldsIntoTheMac) {
    const Bytes iv = FromHex("0011223344556677");
    TNXFish fish;
    fish.InitialiseString("mac key");
    fish.SetCipherMode(TCipherMode::CBC);
    fish.SetStringMode(TStringMode::smNormal);

    // A longer IV folds onto eight bytes by XOR; a shorter one leaves zeros.
    std::string mac;
    fish.LoadIVByte(FromHex("0011223344556677FF0F"), 10);
    fish.CBCMACString(mac);
    EXPECT_EQ(mac, "FF1E223344556677");
    fish.LoadIVString("ab");
    fish.CBCMACString(mac);
    EXPECT_EQ(mac, "6162000000000000");

    // Two calls chain on as one message of whole blocks would.
    Bytes first = qv::test::RandomBytes(16, 1), second = qv::test::RandomBytes(5, 2);
    fish.LoadIVByte(iv, 8);
    Bytes c1, c2, joined;
    fish.EncAnsiString(first, c1);  // 16 bytes and a block of padding
    fish.EncAnsiString(second, c2);
    TBlock macBlock{};
    fish.CBCMACBlock(macBlock);
    EXPECT_EQ(Bytes(macBlock.begin(), macBlock.end()), Bytes(c2.end() - 8, c2.end()));

    Bytes whole = first;
    whole.insert(whole.end(), 8, 8);
    whole.insert(whole.end(), second.begin(), second.end());
    fish.LoadIVByte(iv, 8);
    fish.EncAnsiString(whole, joined);
    c1.insert(c1.end(), c2.begin(), c2.end());
    EXPECT_EQ(joined, c1);

    fish.SetCipherMode(TCipherMode::ECB);
    macBlock.fill(0xAA);
    ExpectThrow<nx::EKeyError>([&] { fish.CBCMACBlock(macBlock); },
                               "Blowfish: Mode must be CBC for CBCMAC");
    EXPECT_EQ(macBlock, TBlock{});
}

TEST(NXFish, RefusesPartialBlocksWithoutTouchingOutput) {
    TNXFish fish;
    fish.InitialiseString("key");
    const std::string message = "Blowfish: Cipher text length is not a multiple of 8 bytes";

    Bytes out = Text("kept");
    ExpectThrow<nx::EKeyError>([&] { fish.DecAnsiString(Text("MK7X"), out); }, message);
    EXPECT_EQ(out, Text("kept"));
    fish.SetStringMode(TStringMode::smNormal);
    ExpectThrow<nx::EKeyError>([&] { fish.DecAnsiString(Bytes(12, 1), out); }, message);
    EXPECT_EQ(out, Text("kept"));

    platform::MemoryStream in, stream;
    in.Write("123456789", 9);
    stream.Write("kept", 4);
    ExpectThrow<nx::EKeyError>([&] { fish.DecStream(in, stream); }, message);
    Bytes nine(9, 0);
    ExpectThrow<nx::EKeyError>([&] { fish.DecMemoryToStream(nine.data(), 9, stream); }, message);
    EXPECT_EQ(stream.Bytes(), Text("kept"));

    qv::test::TempDir dir;
    WriteFile(dir / "in", nine);
    ExpectThrow<nx::EKeyError>([&] { fish.DecFile(dir / "in", dir / "out"); }, message);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    for (std::int32_t len : {0, 7, 4112, -8}) {
        ExpectThrow<nx::EKeyError>(
            [&] { fish.DecBuffer(len); },
            "Blowfish: Buffer length must be a positive multiple of 8 up to 4104");
    }
}

TEST(NXFish, PaddingCountBeyondTheDataIsARangeError) {
    TNXFish fish;
    fish.InitialiseString("key");
    fish.SetStringMode(TStringMode::smNormal);
    TBlock plain{}, cipher{};
    plain[7] = 200;
    fish.EncBlock(plain, cipher);
    Bytes out = Text("old");
    const std::string message = "Blowfish: Padding count out of range";
    ExpectThrow<nx::ERangeError>(
        [&] { fish.DecAnsiString(Bytes(cipher.begin(), cipher.end()), out); }, message);
    EXPECT_TRUE(out.empty());

    platform::MemoryStream stream;
    ExpectThrow<nx::ERangeError>([&] { fish.DecMemoryToStream(cipher.data(), 8, stream); },
                                 message);
    EXPECT_EQ(stream.Size(), 0);

    // A count reaching back past the last chunk drops bytes of earlier chunks in every form.
    Bytes longMessage = qv::test::RandomBytes(4104);
    longMessage.back() = 20;
    std::copy(longMessage.begin(), longMessage.end(), fish.PtrBuffer());
    fish.EncBuffer(4104);
    const Bytes crafted(fish.PtrBuffer(), fish.PtrBuffer() + 4104);
    const Bytes expected(longMessage.begin(), longMessage.end() - 20);
    fish.DecAnsiString(crafted, out);
    EXPECT_EQ(out, expected);
    fish.DecMemoryToStream(crafted.data(), 4104, stream);
    EXPECT_EQ(stream.Bytes(), expected);
    qv::test::TempDir dir;
    WriteFile(dir / "in", crafted);
    fish.DecFile(dir / "in", dir / "out");
    EXPECT_EQ(ReadFile(dir / "out"), expected);

    // A count of zero drops nothing, as the format checks nothing else.
    plain[7] = 0;
    fish.EncBlock(plain, cipher);
    fish.DecAnsiString(Bytes(cipher.begin(), cipher.end()), out);
    EXPECT_EQ(out, Bytes(plain.begin(), plain.end()));
}

TEST(NXFish, StreamsKeepALongerOutputsTail) {
    TNXFish fish;
    fish.InitialiseString("key");
    platform::MemoryStream in, out;
    in.Write("abc", 3);
    Bytes old(20, 0xEE);
    out.Write(old.data(), 20);
    fish.EncStream(in, out);
    EXPECT_EQ(out.Size(), 20);
    EXPECT_EQ(out.Position(), 8);
    EXPECT_EQ(in.Position(), 3);
    EXPECT_EQ(Bytes(out.Bytes().begin() + 8, out.Bytes().end()), Bytes(12, 0xEE));

    platform::MemoryStream cipher, back;
    cipher.Write(out.Memory(), 8);
    back.Write(old.data(), 20);
    fish.DecStream(cipher, back);
    EXPECT_EQ(back.Size(), 20);
    EXPECT_EQ(back.Position(), 3);
    EXPECT_EQ(Bytes(back.Bytes().begin(), back.Bytes().begin() + 3), Text("abc"));
    EXPECT_EQ(Bytes(back.Bytes().begin() + 3, back.Bytes().end()),
              Bytes(old.begin() + 3, old.end()));
}

TEST(NXFish, ArraysMayAliasTheirOutput) {
    TNXFish fish;
    fish.InitialiseString("key");
    Bytes message = qv::test::RandomBytes(100), expected, data = message;
    fish.EncAnsiString(message, expected);
    fish.EncAnsiString(data, data);
    EXPECT_EQ(data, expected);
    fish.DecAnsiString(data, data);
    EXPECT_EQ(data, message);
}

TEST(NXFish, WorkingBuffer) {
    TNXFish fish;
    fish.InitialiseString("key");
    Bytes data = qv::test::RandomBytes(4104);
    std::copy(data.begin(), data.end(), fish.PtrBuffer());
    fish.EncBuffer(4104);
    Bytes cipher(fish.PtrBuffer(), fish.PtrBuffer() + 4104), raw;
    fish.SetStringMode(TStringMode::smNormal);
    fish.EncAnsiString(data, raw);
    EXPECT_EQ(cipher, Bytes(raw.begin(), raw.begin() + 4104));
    fish.DecBuffer(4104);
    EXPECT_EQ(Bytes(fish.PtrBuffer(), fish.PtrBuffer() + 4104), data);
}

TEST(NXFish, FileFailures) {
    TNXFish fish;
    fish.InitialiseString("key");
    qv::test::TempDir dir;
    WriteFile(dir / "in", Text("data"));
    ExpectThrow<nx::EFileError>([&] { fish.EncFile(dir / "missing", dir / "out"); },
                                "Blowfish: Input file not found");
    ExpectThrow<nx::EFileError>([&] { fish.EncFile(dir / "in", dir / "no" / "out"); },
                                "Blowfish: Could not open output file");
    // The input is never truncated by being its own output.
    ExpectThrow<nx::EFileError>([&] { fish.EncFile(dir / "in", dir / "in"); },
                                "Blowfish: Could not open output file");
    EXPECT_EQ(ReadFile(dir / "in"), Text("data"));
    if (std::filesystem::exists("/dev/full")) {
        ExpectThrow<nx::EFileError>([&] { fish.EncFile(dir / "in", "/dev/full"); },
                                    "Blowfish: Error writing output file");
    }
}

TEST(NXFish, ExceptionsNameThemselves) {
    EXPECT_STREQ(nx::EKeyError("m").ClassName(), "EKeyError");
    EXPECT_STREQ(nx::EFileError("m").ClassName(), "EFileError");
    EXPECT_STREQ(nx::EConvertError("m").ClassName(), "EConvertError");
}

}  // namespace
