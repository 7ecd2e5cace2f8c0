#include "transfer/nxlzo.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Little-endian; one load (byte by byte, the compiler would stitch unrolled steps together).
inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Hash of the four bytes b0..b3 packed little-endian in v:
// k = ((((b3 << 6) ^ b2) << 5 ^ b1) << 5) ^ b0, index = ((33 * k) >> 5) & 0x3FFF.
// Only bits 0 to 18 of k reach the index, and (33 * k) >> 5 == k + (k >> 5).
inline std::size_t Index1(std::uint32_t v) {
    std::uint32_t k =
        (v & 0xFF) ^ ((v >> 3) & 0x1FE0) ^ ((v >> 6) & 0x3FC00) ^ ((v >> 8) & 0x70000);
    return (k + (k >> 5)) & 0x3FFF;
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
inline std::uint8_t* PutLiteralRun(std::uint8_t* op, const std::uint8_t* literals, std::size_t t,
                                   bool overcopy = false) {
    if (t <= 3) {
        op[-2] = static_cast<std::uint8_t>(op[-2] | t);
    } else if (t <= 18) {
        *op++ = static_cast<std::uint8_t>(t - 3);
    } else {
        *op++ = 0;
        op = PutZeroExtension(op, t - 18);
    }
    // With slack on both sides one fixed-size copy is cheaper than a call.
    if (t <= 16 && overcopy) {
        std::memcpy(op, literals, 16);
    } else {
        std::memcpy(op, literals, t);
    }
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

// Copies n literal bytes; with slack on both sides one fixed-size copy is cheaper.
#define QV_LZO_COPY_LITERALS(n)                                             \
    do {                                                                    \
        std::size_t inLeft_ = static_cast<std::size_t>(inEnd - ip);         \
        std::size_t outLeft_ = static_cast<std::size_t>(outEnd - op);       \
        if ((n) > inLeft_) Fail("literal run passes the end of the block"); \
        if ((n) > outLeft_) Fail("literal run passes the stored length");   \
        if ((n) <= 16 && inLeft_ >= 16 && outLeft_ >= 16) {                 \
            std::memcpy(op, ip, 16);                                        \
        } else {                                                            \
            std::memcpy(op, ip, (n));                                       \
        }                                                                   \
        ip += (n);                                                          \
        op += (n);                                                          \
    } while (0)

// Value of a zero-extended length field: 255 for every zero byte, plus the first non-zero byte.
inline std::size_t ZeroExtended(const std::uint8_t*& ip, const std::uint8_t* inEnd) {
    std::size_t value = 0;
    for (;;) {
        if (ip == inEnd) Fail("ends inside a length");
        std::uint8_t b = *ip++;
        if (b != 0) return value + b;
        value += 255;
    }
}

// Copies a match front to back, so that a match nearer than its length repeats what it has
// just written. A match that would pass the stored length means the length or the stream is
// wrong, so it is refused rather than shortened.
inline std::uint8_t* CopyMatch(std::uint8_t* op, const std::uint8_t* out, std::uint8_t* outEnd,
                               std::size_t distance, std::size_t length) {
    if (distance > static_cast<std::size_t>(op - out)) {
        Fail("match reaches before the start of the output");
    }
    std::size_t outLeft = static_cast<std::size_t>(outEnd - op);
    if (length > outLeft) Fail("match passes the stored length");
    const std::uint8_t* src = op - distance;
    std::uint8_t* end = op + length;
    if (distance >= 8 && length + 8 <= outLeft) {
        // Each 8-byte step reads only bytes already written.
        do {
            std::memcpy(op, src, 8);
            op += 8;
            src += 8;
        } while (op < end);
        return end;
    }
    if (length <= 16) {
        while (op < end)
            *op++ = *src++;
        return end;
    }
    // Long run of a short pattern: copy in growing chunks, each a whole number of periods.
    while (op < end) {
        std::size_t chunk =
            std::min(static_cast<std::size_t>(op - src), static_cast<std::size_t>(end - op));
        std::memcpy(op, src, chunk);
        op += chunk;
    }
    return end;
}

// Decodes one LZO1X stream into exactly [out, outEnd). The stream may end after any complete
// instruction; an end-of-stream marker (M4 at distance 16,384) is accepted as its last
// instruction. Pointers stay in locals: stores through byte pointers would otherwise force
// reloads of every member after each write.
void DecodeStream(const std::uint8_t* ip, const std::uint8_t* const inEnd, std::uint8_t* const out,
                  std::uint8_t* const outEnd) {
    std::uint8_t* op = out;
    std::size_t t;
    std::size_t distance;
    std::size_t length;

    if (ip<inEnd&& * ip> 17) {
        t = std::size_t{*ip++} - 17;
        QV_LZO_COPY_LITERALS(t);
        if (t < 4) goto next_instruction;  // short M1 form after a short start run
        goto after_literal_run;
    }
    for (;;) {
        // Literal state.
        if (ip == inEnd) goto finish;
        t = *ip++;
        if (t >= 16) goto match;
        if (t == 0) {
            t = 18 + ZeroExtended(ip, inEnd);
        } else {
            t += 3;
        }
        QV_LZO_COPY_LITERALS(t);
    after_literal_run:
        if (ip == inEnd) goto finish;
        t = *ip++;
        if (t < 16) {
            // M1 after a literal run reaches just past the M2 window.
            if (ip == inEnd) Fail("ends inside an instruction");
            distance = kM2MaxOffset + 1 + (t >> 2) + (std::size_t{*ip++} << 2);
            op = CopyMatch(op, out, outEnd, distance, 3);
            goto match_done;
        }
        for (;;) {
        match:
            if (t >= 64) {
                if (ip == inEnd) Fail("ends inside an instruction");
                length = (t >> 5) + 1;
                distance = ((t >> 2) & 7) + (std::size_t{*ip++} << 3) + 1;
            } else if (t >= 32) {
                length = (t & 31) == 0 ? 33 + ZeroExtended(ip, inEnd) : (t & 31) + 2;
                if (inEnd - ip < 2) Fail("ends inside an instruction");
                distance = ((std::size_t{ip[0]} | std::size_t{ip[1]} << 8) >> 2) + 1;
                ip += 2;
            } else if (t >= 16) {
                length = (t & 7) == 0 ? 9 + ZeroExtended(ip, inEnd) : (t & 7) + 2;
                if (inEnd - ip < 2) Fail("ends inside an instruction");
                distance =
                    16384 + ((t & 8) << 11) + ((std::size_t{ip[0]} | std::size_t{ip[1]} << 8) >> 2);
                ip += 2;
                if (distance == 16384) {
                    if (ip != inEnd) Fail("data after the end-of-stream marker");
                    goto finish;
                }
            } else {
                // M1 after a match's trailing literals: a short, near copy.
                if (ip == inEnd) Fail("ends inside an instruction");
                length = 2;
                distance = (t >> 2) + (std::size_t{*ip++} << 2) + 1;
            }
            op = CopyMatch(op, out, outEnd, distance, length);
        match_done:
            t = ip[-2] & 3;
            if (t == 0) break;
            QV_LZO_COPY_LITERALS(t);
        next_instruction:
            if (ip == inEnd) goto finish;
            t = *ip++;
        }
    }
finish:
    if (op != outEnd) Fail("stream ends before the stored length");
}

#undef QV_LZO_COPY_LITERALS

}  // namespace

std::size_t LzoCompressBound(std::size_t n) {
    return n + n / 8 + 71;
}

namespace {

// The compressor's dictionary: 16-bit offsets of input positions from a base that follows
// the scan, so the whole table stays in the first-level cache. 0 means empty (position 0 is
// never entered). Entries too far back to be used are dropped when the base moves, which keeps
// every stored offset within 16 bits and behaves exactly like an empty slot.
struct Dictionary {
    std::uint16_t slots[kDictSize] = {};
    std::size_t base = 0;

    void Rebase(std::size_t newBase) {
        const std::size_t shift = newBase - base;
        const std::uint16_t s16 = shift > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(shift);
#if defined(__SSE2__)
        const __m128i by = _mm_set1_epi16(static_cast<short>(s16));
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kDictSize; i += 8) {
            auto* p = reinterpret_cast<__m128i*>(slots + i);
            _mm_storeu_si128(p, _mm_subs_epu16(_mm_loadu_si128(p), by));
        }
#else
        for (auto& v : slots)
            v = static_cast<std::uint16_t>(v > s16 ? v - s16 : 0);
#endif
        base = newBase;
    }
};

// One dictionary step, without branches: on incompressible input each would be a coin toss.
// The slot written is index 2 when slot 1 holds an entry beyond the M2 window whose fourth byte
// differs; the candidate is the entry of that slot. A match needs the candidate's first three
// bytes equal, so that cheap test rejects almost every position and only the rare survivor
// pays for the window checks. While the base is still 0, offset 0 (an empty slot) lies inside
// the window and has to be told apart from an entry. True for a usable match, *v its offset.
template <bool kEarly>
inline bool ScanStep(std::uint16_t* slots, const std::uint8_t* from, const std::uint8_t* ip,
                     std::size_t slot1, std::size_t* v) {
    const std::uint32_t head = Load32(ip);
    const std::size_t rel = static_cast<std::size_t>(ip - from);
    const std::size_t v1 = slots[slot1];
    const std::size_t d1 = rel - v1;
    const std::uint32_t x1 = Load32(from + v1) ^ head;
    bool far1 = d1 - (kM2MaxOffset + 1) < kM4MaxOffset - kM2MaxOffset;
    if constexpr (kEarly) far1 = far1 & (v1 != 0);
    // A mask, not a condition: the compiler would turn a condition back into a branch.
    const std::size_t pick2 = 0 - (static_cast<std::size_t>(far1) & ((x1 >> 24) != 0));
    const std::size_t slot = slot1 ^ ((slot1 ^ Index2(slot1)) & pick2);
    *v = slots[slot];
    slots[slot] = static_cast<std::uint16_t>(rel);
    const std::uint32_t x = Load32(from + *v) ^ head;
    if ((x & 0xFFFFFF) != 0) return false;
    const std::size_t d = rel - *v;
    bool usable = d <= kM4MaxOffset && (d <= kM2MaxOffset || x == 0);
    if constexpr (kEarly) usable = usable && *v != 0;
    return usable;
}

// The same step with branches: early in a literal run (most runs on compressible input are
// short) they are predictable and let the processor run ahead of the loads.
template <bool kEarly>
inline bool ScanStepBranchy(std::uint16_t* slots, const std::uint8_t* from, const std::uint8_t* ip,
                            std::size_t slot1, std::size_t* v) {
    const std::uint32_t head = Load32(ip);
    const std::size_t rel = static_cast<std::size_t>(ip - from);
    const std::size_t v1 = slots[slot1];
    const std::size_t d1 = rel - v1;
    const std::uint32_t x1 = Load32(from + v1) ^ head;
    bool valid1 = d1 <= kM4MaxOffset;
    if constexpr (kEarly) valid1 = valid1 && v1 != 0;
    if (valid1 && d1 > kM2MaxOffset && (x1 >> 24) != 0) {
        const std::size_t slot2 = Index2(slot1);
        *v = slots[slot2];
        slots[slot2] = static_cast<std::uint16_t>(rel);
        const std::uint32_t x = Load32(from + *v) ^ head;
        const std::size_t d = rel - *v;
        bool usable = x == 0 || ((x & 0xFFFFFF) == 0 && d <= kM2MaxOffset);
        if constexpr (kEarly) usable = usable && *v != 0;
        return usable && d <= kM4MaxOffset;
    }
    *v = v1;
    slots[slot1] = static_cast<std::uint16_t>(rel);
    return valid1 && (x1 & 0xFFFFFF) == 0;
}

#if defined(__SSE2__)
constexpr std::size_t kHashBatch = 16;

// Index1 of the 16 positions p .. p + 15, position p + k at out[(k % 4) * 4 + k / 4]. Reads
// p[0 .. 18].
inline void Index1Batch(const std::uint8_t* p, std::uint32_t* out) {
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    const __m128i byte1 = _mm_set1_epi32(0x1FE0);
    const __m128i byte2 = _mm_set1_epi32(0x3FC00);
    const __m128i byte3 = _mm_set1_epi32(0xFF0000);
    const __m128i index = _mm_set1_epi32(0x3FFF);
    for (int j = 0; j < 4; ++j) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        __m128i k = _mm_and_si128(v, lowByte);
        k = _mm_xor_si128(k, _mm_and_si128(_mm_srli_epi32(v, 3), byte1));
        k = _mm_xor_si128(k, _mm_and_si128(_mm_srli_epi32(v, 6), byte2));
        k = _mm_xor_si128(k, _mm_and_si128(_mm_srli_epi32(v, 8), byte3));
        // (33 * k) >> 5 == k + (k >> 5), the low five bits of 32 * k being zero.
        k = _mm_and_si128(_mm_add_epi32(k, _mm_srli_epi32(k, 5)), index);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), k);
    }
}
#endif

// Scans from ip for the next position with a usable match, entering each position passed
// into the dictionary exactly as the plain loop does. Returns that position (its candidate in
// *candidate) or stop when none comes first.
//
// The first steps of a scan take branches; once a literal run grows long, the steps go without
// and the hashes are computed sixteen at a time.
template <bool kEarly>
const std::uint8_t* ScanForMatch(Dictionary& dict, const std::uint8_t* in, const std::uint8_t* ip,
                                 const std::uint8_t* stop, std::size_t* candidate) {
    std::uint16_t* const slots = dict.slots;
    const std::size_t base = dict.base;
    const std::uint8_t* const from = in + base;
    std::size_t v = 0;
#if defined(__SSE2__)
    const std::uint8_t* const scalarEnd =
        stop - ip > static_cast<std::ptrdiff_t>(kHashBatch) ? ip + kHashBatch : stop;
    for (; ip < scalarEnd; ++ip) {
        if (ScanStepBranchy<kEarly>(slots, from, ip, Index1(Load32(ip)), &v)) {
            *candidate = base + v;
            return ip;
        }
    }
    // stop lies kScanMargin or more before the input end, so each batch reads inside it.
    alignas(16) std::uint32_t index[kHashBatch];
    for (; stop - ip >= static_cast<std::ptrdiff_t>(kHashBatch); ip += kHashBatch) {
        Index1Batch(ip, index);
#pragma GCC unroll 16
        for (std::size_t k = 0; k < kHashBatch; ++k) {
            if (ScanStep<kEarly>(slots, from, ip + k, index[(k % 4) * 4 + k / 4], &v)) {
                *candidate = base + v;
                return ip + k;
            }
        }
    }
#endif
    for (; ip < stop; ++ip) {
        if (ScanStep<kEarly>(slots, from, ip, Index1(Load32(ip)), &v)) {
            *candidate = base + v;
            return ip;
        }
    }
    return stop;
}

}  // namespace

LzoCoreResult LzoCompressCore(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    if (n <= kShortInput) throw ELzoError("LZO block: the compression loop needs 14 bytes or more");
    Dictionary dict;
    const std::uint8_t* const in = src;
    const std::uint8_t* const inEnd = src + n;
    const std::uint8_t* const scanLimit = inEnd - kScanMargin;
    const std::uint8_t* ip = in + 4;
    const std::uint8_t* ii = in;
    std::uint8_t* op = dst;
    // The room dst is known to have: the bound less the longest block header.
    const std::uint8_t* const opEnd = dst + LzoCompressBound(n) - 4;

    // Up to here an empty slot reads as a position inside the window.
    const std::uint8_t* const earlyEnd = in + std::min(n, kM4MaxOffset + 1);
    // The base must move before the scan passes this point.
    const std::uint8_t* rebaseAt = in + 0x10000;
    // Where the scan next has to stop for something other than a match.
    bool early = true;
    const std::uint8_t* stop = std::min({earlyEnd, rebaseAt, scanLimit});
    for (;;) {
        if (ip >= stop) {
            if (ip >= scanLimit) break;
            if (ip >= rebaseAt) {
                dict.Rebase(static_cast<std::size_t>(ip - in) - (kM4MaxOffset + 2));
                rebaseAt = in + dict.base + 0x10000;
            }
            early = ip < earlyEnd;
            stop =
                early ? std::min({earlyEnd, rebaseAt, scanLimit}) : std::min(rebaseAt, scanLimit);
        }
        std::size_t candidate = 0;
        ip = early ? ScanForMatch<true>(dict, in, ip, stop, &candidate)
                   : ScanForMatch<false>(dict, in, ip, stop, &candidate);
        if (ip == stop) continue;
        const std::size_t distance = static_cast<std::size_t>(ip - in) - candidate;

        if (ip > ii) {
            op = PutLiteralRun(op, ii, static_cast<std::size_t>(ip - ii),
                               ii + 16 <= inEnd && op + 20 <= opEnd);
        }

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
    if (n > dstCapacity) Fail("stored length exceeds the destination");
    std::size_t headerLength = (block[1] & 0x80) ? 4 : 2;
    // Decoded even for n = 0: a stream behind a zero length must not yield anything either.
    DecodeStream(block + headerLength, block + blockLength, dst, dst + n);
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
