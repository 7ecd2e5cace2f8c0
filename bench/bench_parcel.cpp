// Parcel image save and load of 64 MiB of goods beside a memcpy of the same bytes, in one run.
#include <cstring>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/memory_stream.h"
#include "testsupport/corpus.h"
#include "transfer/nxparcel.h"

namespace {

constexpr std::size_t kBlock = std::size_t{64} << 20;

struct Fixture {
    nx::TNXParcel parcel;
    platform::MemoryStream image;
    Fixture() {
        const qv::test::Bytes content = qv::test::RandomBytes(kBlock);
        parcel.PutBytesGoods("FileContent", content, 1);
        parcel.PutStringGoods("FileName", "backup\\data.bak", 1);
        parcel.SaveToStream(image);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void OursSave(benchmark::State& state) {
    Fixture& f = Shared();
    platform::MemoryStream out;
    for (auto _ : state) {
        f.parcel.SaveToStream(out);
        benchmark::DoNotOptimize(out.Memory());
    }
    if (out.Bytes() != f.image.Bytes()) state.SkipWithError("image differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.image.Size());
}

void OursLoad(benchmark::State& state) {
    Fixture& f = Shared();
    nx::TNXParcel parcel;
    for (auto _ : state) {
        f.image.SetPosition(0);
        if (!parcel.LoadFromStream(f.image)) state.SkipWithError("image refused");
        benchmark::DoNotOptimize(parcel.GetDataAddress());
    }
    if (parcel.GetGoodsSize("FileContent") != static_cast<std::int32_t>(kBlock))
        state.SkipWithError("goods lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.image.Size());
}

// The floor both operations are measured against: one copy of the image into memory that is
// already there.
void Memcpy(benchmark::State& state) {
    Fixture& f = Shared();
    std::vector<std::uint8_t> out(f.image.Bytes().size());
    for (auto _ : state) {
        std::memcpy(out.data(), f.image.Memory(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.image.Size());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("save/ours/64M", OursSave)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("save/memcpy/64M", Memcpy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/ours/64M", OursLoad)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/memcpy/64M", Memcpy)->Unit(benchmark::kMillisecond);
    return qv::bench::RunWithRatios(argc, argv, "memcpy");
}
