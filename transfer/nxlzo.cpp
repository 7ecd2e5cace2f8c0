#include "transfer/nxlzo.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

namespace nx {
namespace {

constexpr std::size_t kDictSize = 1u << 14;
constexpr std::size_t kM2MaxOffset = 2048;
constexpr std::size_t kM3MaxOffset = 16384;
constexpr std::size_t kM4MaxOffset = 49151;
constexpr std::uint8_t kM3Marker = 32;
constexpr std::uint8_t kM4Marker = 16;
// Inputs of at most this many bytes are stored as one start-of-stream literal run.
constexpr std::size_t kShortInput = 13;
// The scan stops this many bytes before the input end; the match test reads up to ip + 8.
constexpr std::size_t kScanMargin = 9;

inline std::uint32_t Load32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::size_t Index1(const std::uint8_t* p) {
    std::uint32_t k = ((((std::uint32_t{p[3]} << 6) ^ p[2]) << 5 ^ p[1]) << 5) ^ p[0];
    return ((33 * k) >> 5) & 0x3FFF;
}

inline std::size_t Index2(std::size_t index1) {
    return (index1 & 0x7FF) ^ 0x201F;
}

// Number of equal bytes at a and b, counting at most limit.
inline std::size_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return n + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
            } else {
                return n + static_cast<std::size_t>(std::countl_zero(diff)) / 8;
            }
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// The zero-extension of a length: a 0 byte for every 255 while more than 255 remain, then
// the remainder (never 0).
inline std::uint8_t* PutZeroExtension(std::uint8_t* op, std::size_t length) {
    while (length > 255) {
        length -= 255;
        *op++ = 0;
    }
    *op++ = static_cast<std::uint8_t>(length);
    return op;
}

// Literal run of t bytes (t > 0) after a match; 1 to 3 bytes ride in the low bits of the
// match's second-to-last byte.
inline std::uint8_t* PutLiteralRun(std::uint8_t* op, const std::uint8_t* literals, std::size_t t) {
    if (t <= 3) {
        op[-2] = static_cast<std::uint8_t>(op[-2] | t);
    } else if (t <= 18) {
        *op++ = static_cast<std::uint8_t>(t - 3);
    } else {
        *op++ = 0;
        op = PutZeroExtension(op, t - 18);
    }
    std::memcpy(op, literals, t);
    return op + t;
}

inline void PutLength(std::uint8_t* dst, std::size_t n, std::size_t* headerLength) {
    if (n < 0x8000) {
        dst[0] = static_cast<std::uint8_t>(n);
        dst[1] = static_cast<std::uint8_t>(n >> 8);
        *headerLength = 2;
    } else {
        std::size_t low = (n & 0x7FFF) | 0x8000;
        std::size_t high = n >> 15;
        dst[0] = static_cast<std::uint8_t>(low);
        dst[1] = static_cast<std::uint8_t>(low >> 8);
        dst[2] = static_cast<std::uint8_t>(high);
        dst[3] = static_cast<std::uint8_t>(high >> 8);
        *headerLength = 4;
    }
}

[[noreturn]] void Fail(const char* what) {
    throw ELzoError(std::string("LZO block: ") + what);
}

// Decodes one LZO1X stream into exactly [out, outEnd). The stream may end after any complete
// instruction; an end-of-stream marker (M4 at distance 16,384) is accepted as its last
// instruction.
class StreamDecoder {
public:
    StreamDecoder(const std::uint8_t* in, const std::uint8_t* inEnd, std::uint8_t* out,
                  std::uint8_t* outEnd)
        : ip_(in), inEnd_(inEnd), out_(out), op_(out), outEnd_(outEnd) {}

    void Run() {
        if (ip_<inEnd_&& * ip_> 17) {
            std::size_t t = std::size_t{*ip_++} - 17;
            CopyLiterals(t);
            if (!AfterLiterals(t < 4 ? kShortM1 : kLongM1)) return Finish();
        }
        for (;;) {
            // Literal state.
            if (ip_ == inEnd_) return Finish();
            std::size_t t = *ip_++;
            if (t < 16) {
                CopyLiterals(t == 0 ? 18 + ZeroExtended() : t + 3);
                if (!AfterLiterals(kLongM1)) return Finish();
            } else if (!Match(t)) {
                return Finish();
            }
        }
    }

private:
    // An M1 match after a plain literal run reaches past the M2 window; after a match's
    // trailing literals it is a short, near copy.
    enum M1Kind { kLongM1, kShortM1 };

    // Reads and runs match instructions until one leaves the stream in the literal state.
    // Returns false when the stream ended instead.
    bool AfterLiterals(M1Kind kind) {
        for (;;) {
            if (ip_ == inEnd_) return false;
            std::size_t t = *ip_++;
            std::size_t trailing;
            if (t < 16) {
                trailing = M1(t, kind);
            } else {
                if (!Match(t)) return false;
                return true;
            }
            if (trailing == 0) return true;
            CopyLiterals(trailing);
            kind = kShortM1;
        }
    }

    std::size_t M1(std::size_t t, M1Kind kind) {
        Need(1);
        std::size_t distance = (t >> 2) + (std::size_t{*ip_++} << 2) + 1;
        if (kind == kLongM1) {
            CopyMatch(distance + kM2MaxOffset, 3);
        } else {
            CopyMatch(distance, 2);
        }
        return t & 3;
    }

    // Runs the match instruction t (t >= 16) and any short M1 matches that follow through
    // trailing literals. Returns false when the stream ended.
    bool Match(std::size_t t) {
        for (;;) {
            std::size_t length;
            std::size_t distance;
            if (t >= 64) {
                Need(1);
                length = (t >> 5) + 1;
                distance = ((t >> 2) & 7) + (std::size_t{*ip_++} << 3) + 1;
            } else if (t >= 32) {
                length = (t & 31) == 0 ? 33 + ZeroExtended() : (t & 31) + 2;
                Need(2);
                std::size_t w = std::size_t{ip_[0]} | std::size_t{ip_[1]} << 8;
                ip_ += 2;
                distance = (w >> 2) + 1;
            } else {
                length = (t & 7) == 0 ? 9 + ZeroExtended() : (t & 7) + 2;
                Need(2);
                std::size_t w = std::size_t{ip_[0]} | std::size_t{ip_[1]} << 8;
                ip_ += 2;
                distance = 16384 + ((t & 8) << 11) + (w >> 2);
                if (distance == 16384) {
                    if (ip_ != inEnd_) Fail("data after the end-of-stream marker");
                    return false;
                }
            }
            CopyMatch(distance, length);
            std::size_t trailing = ip_[-2] & 3;
            if (trailing == 0) return true;
            CopyLiterals(trailing);
            if (ip_ == inEnd_) return false;
            t = *ip_++;
            while (t < 16) {
                trailing = M1(t, kShortM1);
                if (trailing == 0) return true;
                CopyLiterals(trailing);
                if (ip_ == inEnd_) return false;
                t = *ip_++;
            }
        }
    }

    void Need(std::size_t n) {
        if (static_cast<std::size_t>(inEnd_ - ip_) < n) Fail("ends inside an instruction");
    }

    // Value of a zero-extended length field: 255 for every zero byte, plus the first
    // non-zero byte.
    std::size_t ZeroExtended() {
        std::size_t value = 0;
        for (;;) {
            if (ip_ == inEnd_) Fail("ends inside a length");
            std::uint8_t b = *ip_++;
            if (b != 0) return value + b;
            value += 255;
        }
    }

    void CopyLiterals(std::size_t n) {
        std::size_t inLeft = static_cast<std::size_t>(inEnd_ - ip_);
        std::size_t outLeft = static_cast<std::size_t>(outEnd_ - op_);
        if (n > inLeft) Fail("literal run passes the end of the block");
        if (n > outLeft) Fail("literal run passes the stored length");
        if (n <= 16 && inLeft >= 16 && outLeft >= 16) {
            std::memcpy(op_, ip_, 16);  // both sides have slack: one fixed-size copy
        } else {
            std::memcpy(op_, ip_, n);
        }
        ip_ += n;
        op_ += n;
    }

    // Copies front to back, so a match nearer than its length repeats what it just wrote.
    // The length is clipped so that the output never passes the stored length.
    void CopyMatch(std::size_t distance, std::size_t length) {
        if (distance > static_cast<std::size_t>(op_ - out_)) {
            Fail("match reaches before the start of the output");
        }
        std::size_t outLeft = static_cast<std::size_t>(outEnd_ - op_);
        length = std::min(length, outLeft);
        const std::uint8_t* src = op_ - distance;
        if (distance >= 8 && length + 8 <= outLeft) {
            // Each 8-byte step reads only bytes already written.
            std::uint8_t* end = op_ + length;
            do {
                std::memcpy(op_, src, 8);
                op_ += 8;
                src += 8;
            } while (op_ < end);
            op_ = end;
            return;
        }
        // Copy the pattern in growing chunks; every chunk is a whole number of periods.
        while (length > 0) {
            std::size_t chunk = std::min(static_cast<std::size_t>(op_ - src), length);
            std::memcpy(op_, src, chunk);
            op_ += chunk;
            length -= chunk;
        }
    }

    void Finish() {
        if (op_ != outEnd_) Fail("stream ends before the stored length");
    }

    const std::uint8_t* ip_;
    const std::uint8_t* const inEnd_;
    std::uint8_t* const out_;
    std::uint8_t* op_;
    std::uint8_t* const outEnd_;
};

}  // namespace

std::size_t LzoCompressBound(std::size_t n) {
    return n + n / 8 + 71;
}

LzoCoreResult LzoCompressCore(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    if (n <= kShortInput) throw ELzoError("LZO block: the compression loop needs 14 bytes or more");
    // Slots hold input positions; 0 means empty, as position 0 is never entered.
    auto dict = std::make_unique<std::uint32_t[]>(kDictSize);
    const std::uint8_t* const in = src;
    const std::uint8_t* const inEnd = src + n;
    const std::uint8_t* const scanLimit = inEnd - kScanMargin;
    const std::uint8_t* ip = in + 4;
    const std::uint8_t* ii = in;
    std::uint8_t* op = dst;

    for (;;) {
        const std::size_t pos = static_cast<std::size_t>(ip - in);
        const std::uint32_t head = Load32(ip);
        std::size_t slot = Index1(ip);
        std::size_t candidate = dict[slot];
        std::size_t distance = pos - candidate;
        bool match = false;
        if (candidate != 0 && distance <= kM4MaxOffset) {
            if (distance > kM2MaxOffset && in[candidate + 3] != ip[3]) {
                slot = Index2(slot);
                candidate = dict[slot];
                distance = pos - candidate;
                if (candidate == 0 || distance > kM4MaxOffset ||
                    (distance > kM2MaxOffset && in[candidate + 3] != ip[3])) {
                    candidate = 0;
                }
            }
            match = candidate != 0 && ((Load32(in + candidate) ^ head) & 0xFFFFFF) == 0;
        }
        dict[slot] = static_cast<std::uint32_t>(pos);
        if (!match) {
            if (++ip >= scanLimit) break;
            continue;
        }

        if (ip > ii) op = PutLiteralRun(op, ii, static_cast<std::size_t>(ip - ii));

        const std::uint8_t* m = in + candidate;
        std::size_t length =
            3 + CommonLength(m + 3, ip + 3, static_cast<std::size_t>(inEnd - ip) - 3);
        if (length <= 8) {
            if (distance <= kM2MaxOffset) {
                std::size_t d = distance - 1;
                *op++ = static_cast<std::uint8_t>(((length - 1) << 5) | ((d & 7) << 2));
                *op++ = static_cast<std::uint8_t>(d >> 3);
                ip += length;
                ii = ip;
                if (ip >= scanLimit) break;
                continue;
            }
        }
        std::size_t word;
        if (distance <= kM3MaxOffset) {
            word = distance - 1;
            if (length <= 33) {
                *op++ = static_cast<std::uint8_t>(kM3Marker | (length - 2));
            } else {
                *op++ = kM3Marker;
                op = PutZeroExtension(op, length - 33);
            }
        } else {
            word = distance - 16384;
            std::uint8_t marker = static_cast<std::uint8_t>(kM4Marker | ((word & 16384) >> 11));
            if (length <= 9) {
                *op++ = static_cast<std::uint8_t>(marker | (length - 2));
            } else {
                *op++ = marker;
                op = PutZeroExtension(op, length - 9);
            }
        }
        *op++ = static_cast<std::uint8_t>((word & 63) << 2);
        *op++ = static_cast<std::uint8_t>(word >> 6);
        ip += length;
        ii = ip;
        if (ip >= scanLimit) break;
    }
    return {static_cast<std::size_t>(inEnd - ii), static_cast<std::size_t>(op - dst)};
}

std::size_t LzoCompressBlock(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    if (n > kLzoMaxInput) throw ELzoError("LZO block: input too long");
    std::size_t headerLength;
    PutLength(dst, n, &headerLength);
    std::uint8_t* op = dst + headerLength;
    if (n == 0) return headerLength;
    if (n <= kShortInput) {
        *op++ = static_cast<std::uint8_t>(17 + n);
        std::memcpy(op, src, n);
        return headerLength + 1 + n;
    }
    LzoCoreResult core = LzoCompressCore(src, n, op);
    op += core.written;
    if (core.leftOver > 0) op = PutLiteralRun(op, src + n - core.leftOver, core.leftOver);
    return static_cast<std::size_t>(op - dst);
}

std::size_t LzoStoredLength(const std::uint8_t* block, std::size_t blockLength) {
    if (blockLength < 2) Fail("too short for its length header");
    std::size_t low = std::size_t{block[0]} | std::size_t{block[1]} << 8;
    if ((low & 0x8000) == 0) return low;
    if (blockLength < 4) Fail("too short for its length header");
    std::size_t high = std::size_t{block[2]} | std::size_t{block[3]} << 8;
    return (low & 0x7FFF) | high << 15;
}

std::size_t LzoDecompressBlock(const std::uint8_t* block, std::size_t blockLength,
                               std::uint8_t* dst, std::size_t dstCapacity) {
    std::size_t n = LzoStoredLength(block, blockLength);
    if (n == 0) return 0;
    if (n > dstCapacity) Fail("stored length exceeds the destination");
    std::size_t headerLength = (block[1] & 0x80) ? 4 : 2;
    StreamDecoder(block + headerLength, block + blockLength, dst, dst + n).Run();
    return n;
}

std::vector<std::uint8_t> LzoCompress(std::span<const std::uint8_t> input) {
    std::vector<std::uint8_t> block(LzoCompressBound(input.size()));
    block.resize(LzoCompressBlock(input.data(), input.size(), block.data()));
    return block;
}

std::vector<std::uint8_t> LzoDecompress(std::span<const std::uint8_t> block) {
    std::size_t n = LzoStoredLength(block.data(), block.size());
    // No instruction yields more than 255 bytes per block byte: refuse before allocating.
    if (n / 256 > block.size()) Fail("stored length is impossible for the block's size");
    std::vector<std::uint8_t> out(n);
    LzoDecompressBlock(block.data(), block.size(), out.data(), out.size());
    return out;
}

}  // namespace nx
