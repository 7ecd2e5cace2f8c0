#pragma once

// Blowfish cipher object: the 16-round block cipher with the standard key schedule, four
// chaining modes with full 64-bit feedback, PKCS #7 padding to 8-byte blocks, and an
// optional text form of cipher bytes (Base64 bit packing over the XXencode alphabet, no '=').
// Whole messages are processed in 4096-byte chunks; the chaining state runs on across chunks
// and across calls, so chunking never shows in the result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_stream.h"
#include "transfer/nxexception.h"

namespace nx {

// Key, IV and mode misuse; also cipher text whose length is not a whole number of blocks.
NX_DECLARE_EXCEPTION(EKeyError, Exception);
// The file operations' failures.
NX_DECLARE_EXCEPTION(EFileError, Exception);

using TBlock = std::array<std::uint8_t, 8>;

enum class TCipherMode { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };
enum class TStringMode {
    smEncode = 0,  // encrypted arrays are given in the text form
    smNormal = 1,  // raw bytes
};

// The block function and the key-dependent tables. Words are the cipher's native 32-bit
// values: a block's bytes 0..3 are the left word and 4..7 the right, most significant first.
class TBlowCore {
public:
    struct Context {
        std::uint32_t P[18];
        std::uint32_t S1[256];
        std::uint32_t S2[256];
        std::uint32_t S3[256];
        std::uint32_t S4[256];
        std::uint32_t ByteBuffer[2];  // the block being worked on, left and right word
    };

    TBlowCore();
    ~TBlowCore();
    TBlowCore(const TBlowCore&) = delete;
    TBlowCore& operator=(const TBlowCore&) = delete;

    // One full encryption or decryption of the words behind FPtrL and FPtrR, in place.
    void Blowfish_Core_Block_Encrypt();
    void Blowfish_Core_Block_Decrypt();

    // Keys the tables from the initial (pi) values; length must be 1 to 56.
    void SetKey(const std::uint8_t* key, std::size_t length);
    // Zeroes P, the S-boxes and the working block.
    void Clear();

    Context ctx;

private:
    std::uint32_t* FPtrL;
    std::uint32_t* FPtrR;
};

// Text form of cipher bytes: 3 bytes -> 4 characters of 6 bits, most significant first; a last
// group of 1 or 2 bytes gives 2 or 3 characters. Decoding ignores a last single character and
// raises EConvertError for any byte outside the alphabet.
std::string FishTextEncode(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> FishTextDecode(std::span<const std::uint8_t> text);

// One object serves one thread at a time: it keeps its chaining vector and working buffer
// between calls.
class TNXFish {
public:
    static constexpr int kChunkSize = 4096;
    // A chunk, one whole block of padding and a spare byte.
    static constexpr int kBufferSize = 4105;

    TNXFish();
    ~TNXFish();
    TNXFish(const TNXFish&) = delete;
    TNXFish& operator=(const TNXFish&) = delete;

    // Keys from text converted to code page 936 (through the system ANSI code page); the 1 to
    // 56 limit counts the converted bytes.
    void InitialiseString(std::string_view Key);
    // Keys from the first Keylength bytes of Key (1 to 56, and no more than Key holds).
    void InitialiseByte(std::span<const std::uint8_t> Key, std::int32_t Keylength);
    // Loads the chaining vector: the first IVLength bytes folded onto 8 by XOR.
    void LoadIVString(std::string_view IVString);
    void LoadIVByte(std::span<const std::uint8_t> IVByte, std::int32_t IVLength);

    // One block through the current mode; the chaining state advances.
    void EncBlock(const TBlock& Input, TBlock& Output);
    void DecBlock(const TBlock& Input, TBlock& Output);

    // The first Len bytes of the working buffer, in place; Len is a positive multiple of 8 up
    // to kBufferSize - 1.
    void EncBuffer(std::int32_t Len);
    void DecBuffer(std::int32_t Len);
    std::uint8_t* PtrBuffer() { return FBuffer.data(); }

    // File to file. Decryption checks a regular input's length before it creates the output.
    void EncFile(const std::filesystem::path& InputFileName,
                 const std::filesystem::path& OutputFileName);
    void DecFile(const std::filesystem::path& InputFileName,
                 const std::filesystem::path& OutputFileName);

    // Whole input stream to the output from its start; an output longer than the result keeps
    // its tail. On ERangeError the output may hold part of the decrypted bytes.
    void EncStream(platform::MemoryStream& Input, platform::MemoryStream& Output);
    void DecStream(platform::MemoryStream& Input, platform::MemoryStream& Output);
    void EncMemoryToStream(const void* InputPtr, std::int32_t InputLength,
                           platform::MemoryStream& Output);
    void DecMemoryToStream(const void* InputPtr, std::int32_t InputLength,
                           platform::MemoryStream& Output);

    // Byte array to byte array, in the text form in string mode smEncode. An empty input
    // leaves aOutput as it was; aInput may view aOutput's own bytes.
    void EncAnsiString(std::span<const std::uint8_t> aInput, std::vector<std::uint8_t>& aOutput);
    void DecAnsiString(std::span<const std::uint8_t> aInput, std::vector<std::uint8_t>& aOutput);

    // The CBC-MAC: the current chaining vector, in mode CBC only.
    void CBCMACBlock(TBlock& MAC);
    void CBCMACString(std::string& MAC);

    // Forgets the key and the IV flag; the chaining vector and working buffer stay.
    void Burn();

    void SetCipherMode(TCipherMode Value) { FCipherMode = Value; }
    TCipherMode GetCipherMode() const { return FCipherMode; }
    void SetStringMode(TStringMode Value) { FStringMode = Value; }
    TStringMode GetStringMode() const { return FStringMode; }

private:
    struct Context {
        bool KeyInit = false;
        bool IVInit = false;
        TBlock IV{};  // the chaining vector, a running state
        TBlock ct{};
    };

    void CheckReady() const;
    // Whole blocks from src to dst (which may be the same memory) through the current mode.
    void EncryptBlocks(const std::uint8_t* src, std::uint8_t* dst, std::size_t n);
    void DecryptBlocks(const std::uint8_t* src, std::uint8_t* dst, std::size_t n);
    // Encrypts n message bytes padded into out (n + padding bytes); returns that length.
    std::size_t EncryptMessage(const std::uint8_t* src, std::size_t n, std::uint8_t* out);
    void EncryptToStream(const std::uint8_t* src, std::size_t n, platform::MemoryStream& Output);
    void DecryptToStream(const std::uint8_t* src, std::size_t n, platform::MemoryStream& Output);

    std::unique_ptr<TBlowCore> FBlowCore;
    Context ctx;
    std::array<std::uint8_t, kBufferSize> FBuffer{};
    TCipherMode FCipherMode = TCipherMode::ECB;
    TStringMode FStringMode = TStringMode::smEncode;
};

}  // namespace nx
