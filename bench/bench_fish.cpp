// Blowfish cipher object beside nettle's Blowfish on the same 1 MiB buffers, in one run. Ours
// goes through the byte-array entry points (raw bytes, padding included); nettle runs its
// block function and its CBC helper over the buffer.
#include <nettle/blowfish.h>
#include <nettle/cbc.h>

#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "testsupport/corpus.h"
#include "transfer/NXFish.h"

namespace {

using qv::test::Bytes;

// 1 MiB is 1,048,576 bytes, a whole number of 8-byte Blowfish blocks (131,072), so nettle's ECB
// and CBC calls below take the buffer with no padding.
constexpr std::size_t kSize = std::size_t{1} << 20;
// One key and IV at file scope, so our cipher and nettle's cipher use the same 16-byte key and the
// same 8-byte IV.
const Bytes kKey = qv::test::RandomBytes(16, 3);
const Bytes kIv = qv::test::RandomBytes(8, 4);

// Both sides count throughput as passes times the 1 MiB plaintext, even when our output is padded
// and longer.
void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void Ours(benchmark::State& state, nx::TCipherMode mode, bool encrypt, nx::TStringMode sm) {
    const Bytes plain = qv::test::RandomBytes(kSize);
    nx::TNXFish fish;
    fish.InitialiseByte(kKey, static_cast<std::int32_t>(kKey.size()));
    fish.SetCipherMode(mode);
    fish.SetStringMode(sm);
    fish.LoadIVByte(kIv, 8);
    Bytes cipher, out;
    // The ciphertext is made once, before timing, from the IV just loaded; the decrypt passes then
    // decode it after reloading that same IV.
    fish.EncAnsiString(plain, cipher);
    for (auto _ : state) {
        fish.LoadIVByte(kIv, 8);  // each pass is one whole message
        if (encrypt) {
            fish.EncAnsiString(plain, out);
        } else {
            fish.DecAnsiString(cipher, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Only the decrypt run is checked: out holds the last pass's plaintext, which must equal the
    // original buffer.
    if (!encrypt && out != plain) state.SkipWithError("round trip failed");
    SetBytes(state);
}

void Peer(benchmark::State& state, nx::TCipherMode mode, bool encrypt) {
    const Bytes plain = qv::test::RandomBytes(kSize);
    blowfish_ctx ctx;
    blowfish_set_key(&ctx, kKey.size(), kKey.data());
    // The encrypt or decrypt function is cast to nettle's generic cipher-function type so that
    // cbc_encrypt and cbc_decrypt can take it, and so that it can be called directly for ECB.
    auto f = reinterpret_cast<nettle_cipher_func*>(encrypt ? blowfish_encrypt : blowfish_decrypt);
    Bytes out(kSize), iv(8);
    for (auto _ : state) {
        if (mode == nx::TCipherMode::ECB) {
            // For ECB, the block function walks the whole buffer, each 8-byte block on its own.
            f(&ctx, kSize, out.data(), plain.data());
        } else {
            // The CBC helpers overwrite iv in place with the chaining block, so it is copied fresh
            // on each pass to keep passes equal.
            iv = kIv;
            if (encrypt) {
                cbc_encrypt(&ctx, f, 8, iv.data(), kSize, out.data(), plain.data());
            } else {
                cbc_decrypt(&ctx, f, 8, iv.data(), kSize, out.data(), plain.data());
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state);
}

}  // namespace

int main(int argc, char** argv) {
    using nx::TCipherMode;
    using nx::TStringMode;
    // Each row registers a pair that share a name prefix, e.g. "cbc_decrypt/ours/1M" and
    // "cbc_decrypt/nettle/1M", differing only in the side's segment.
    struct Op {
        const char* name;
        TCipherMode mode;
        bool encrypt;
    } ops[] = {
        {"ecb_encrypt", TCipherMode::ECB, true},
        {"ecb_decrypt", TCipherMode::ECB, false},
        {"cbc_encrypt", TCipherMode::CBC, true},
        {"cbc_decrypt", TCipherMode::CBC, false},
    };
    for (const auto& op : ops) {
        std::string name = op.name;
        // The lambda holds its own copy of op, so each registered benchmark keeps its own mode and
        // direction.
        benchmark::RegisterBenchmark((name + "/ours/1M").c_str(), [op](benchmark::State& s) {
            Ours(s, op.mode, op.encrypt, TStringMode::smNormal);
        });
        benchmark::RegisterBenchmark((name + "/nettle/1M").c_str(),
                                     [op](benchmark::State& s) { Peer(s, op.mode, op.encrypt); });
    }
    // The text form the parcel stores, for scale; nettle has no counterpart.
    benchmark::RegisterBenchmark("ecb_encrypt_text/ours_only/1M", [](benchmark::State& s) {
        // These runs use the encoded string mode. nettle has no matching call, so each one is
        // registered without a peer.
        Ours(s, TCipherMode::ECB, true, TStringMode::smEncode);
    });
    benchmark::RegisterBenchmark("ecb_decrypt_text/ours_only/1M", [](benchmark::State& s) {
        Ours(s, TCipherMode::ECB, false, TStringMode::smEncode);
    });
    // "nettle" names the peer side in the registered benchmark names.
    return qv::bench::RunWithRatios(argc, argv, "nettle");
}
