// LZO1X block codec beside liblzo2 on the same inputs, in one run. Both decoders decode
// liblzo2's stream, so the decompress ratio compares the same work.
#include <lzo/lzo1x.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "testsupport/corpus.h"
#include "transfer/nxlzo.h"

namespace {

using qv::test::Bytes;

// Any kind other than "text" or "binary" yields random bytes.
Bytes Input(const std::string& kind, std::size_t size) {
    if (kind == "text") return qv::test::SqlText(size);
    if (kind == "binary") return qv::test::BinaryRecords(size);
    return qv::test::RandomBytes(size);
}

void OursCompress(benchmark::State& state, const Bytes& input) {
    // The output is sized by our own worst-case bound, so incompressible (random) input still
    // fits.
    Bytes out(nx::LzoCompressBound(input.size()));
    std::size_t len = 0;
    for (auto _ : state) {
        len = nx::LzoCompressBlock(input.data(), input.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    // The ratio comes from the last pass's compressed length, e.g. 64 KiB compressed to 16 KiB
    // gives 25.
    state.counters["ratio%"] = 100.0 * static_cast<double>(len) / static_cast<double>(input.size());
}

void PeerCompress(benchmark::State& state, const Bytes& input) {
    // liblzo2's worst case is n + n/16 + 64 + 3; for 64 KiB that is 65536 + 4096 + 67 = 69,699
    // bytes.
    Bytes out(input.size() + input.size() / 16 + 64 + 3);
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint len = 0;
    for (auto _ : state) {
        // len is reset before each call, since the call stores the compressed length into it.
        len = out.size();
        lzo1x_1_compress(input.data(), input.size(), out.data(), &len, work.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.counters["ratio%"] = 100.0 * static_cast<double>(len) / static_cast<double>(input.size());
}

// liblzo2's stream for the input: both decoders below decode these same bytes.
Bytes PeerStream(const Bytes& input) {
    Bytes stream(input.size() + input.size() / 16 + 64 + 3);
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint len = stream.size();
    lzo1x_1_compress(input.data(), input.size(), stream.data(), &len, work.data());
    // The buffer is trimmed to the written length so that the decoders see only stream bytes.
    stream.resize(len);
    return stream;
}

void OursDecompress(benchmark::State& state, const Bytes& input) {
    // Our block is a length header before an LZO1X stream; ours accepts the peer's end marker.
    const std::size_t n = input.size();
    // Below 0x8000 the header is n in two little-endian bytes. Otherwise it is four bytes: the low
    // byte, then bits 8–14 with 0x80 set, then bits 15–22, then bits 23–30. For n = 0x10000 (64
    // KiB) that gives 00 80 02 00.
    Bytes block =
        n < 0x8000 ? Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)}
                   : Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>((n >> 8) | 0x80),
                           static_cast<std::uint8_t>(n >> 15), static_cast<std::uint8_t>(n >> 23)};
    Bytes stream = PeerStream(input);
    block.insert(block.end(), stream.begin(), stream.end());
    // The output is exactly n bytes, so the decoder has no slack past the original length.
    Bytes out(n);
    for (auto _ : state) {
        nx::LzoDecompressBlock(block.data(), block.size(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    // This compares the last pass's output with the input, proving our decoder read liblzo2's
    // stream correctly.
    if (out != input) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void PeerDecompress(benchmark::State& state, const Bytes& input) {
    Bytes stream = PeerStream(input);
    Bytes out(input.size());
    for (auto _ : state) {
        lzo_uint outLen = out.size();
        // outLen is reset on each pass because the call overwrites it with the decoded length. The
        // safe decoder needs no work memory, hence nullptr.
        lzo1x_decompress_safe(stream.data(), stream.size(), out.data(), &outLen, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != input) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (lzo_init() != LZO_E_OK) return EXIT_FAILURE;
    // The vector is static and filled completely before any registration, so the pointers the
    // lambdas keep into it stay valid while the benchmarks run.
    static std::vector<std::pair<std::string, Bytes>> inputs;
    // The sizes are 64 KiB and 16 MiB. The label reads "64K" for anything under 1 MiB and "16M"
    // otherwise, giving six inputs in all.
    for (std::size_t size : {std::size_t{64} << 10, std::size_t{16} << 20}) {
        for (const char* kind : {"text", "binary", "random"}) {
            std::string label = std::string(kind) + "_" + (size < (1u << 20) ? "64K" : "16M");
            inputs.emplace_back(label, Input(kind, size));
        }
    }
    for (const auto& [label, data] : inputs) {
        // Capturing a pointer avoids copying up to 16 MiB into each of the four lambdas.
        const Bytes* in = &data;
        benchmark::RegisterBenchmark(("compress/ours/" + label).c_str(),
                                     [in](benchmark::State& s) { OursCompress(s, *in); });
        benchmark::RegisterBenchmark(("compress/liblzo2/" + label).c_str(),
                                     [in](benchmark::State& s) { PeerCompress(s, *in); });
        benchmark::RegisterBenchmark(("decompress/ours/" + label).c_str(),
                                     [in](benchmark::State& s) { OursDecompress(s, *in); });
        benchmark::RegisterBenchmark(("decompress/liblzo2/" + label).c_str(),
                                     [in](benchmark::State& s) { PeerDecompress(s, *in); });
    }
    // "liblzo2" names the peer side whose segment appears in each benchmark name.
    return qv::bench::RunWithRatios(argc, argv, "liblzo2");
}
