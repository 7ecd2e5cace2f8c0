// Loading a merchant-list packet beside zlib's inflate of the same packet gzip-compressed
// (what the data-set fetch does before the load), in one run. Also reports the heap the
// loaded data set holds, relative to the packet's size.
#include <malloc.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/client_dataset.h"
#include "platform/memory_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The merchant grid's thirteen columns and the paging columns.
Bytes MerchantPacket(int rows) {
    using platform::FieldType;
    platform::ClientDataSet ds;
    // The columns must be defined before CreateDataSet builds the record layout; TR and TP are the
    // paging columns.
    ds.FieldDefs() = {
        {"soft_bb", FieldType::kString, 20},
        {"user_phone", FieldType::kString, 20},
        {"user_name", FieldType::kString, 50},
        {"mall_name", FieldType::kString, 100},
        {"address", FieldType::kString, 200},
        {"nf_money", FieldType::kBcd, 4, 19},
        {"creat_time", FieldType::kDateTime},
        {"last_login_time", FieldType::kDateTime},
        {"bz_memo", FieldType::kString, 200},
        {"partner_phone", FieldType::kString, 20},
        {"partner_name", FieldType::kString, 50},
        {"user_ip", FieldType::kString, 30},
        {"db_name", FieldType::kString, 50},
        {"TR", FieldType::kInteger},
        {"TP", FieldType::kInteger},
    };
    ds.CreateDataSet();
    static const char* kNames[] = {"张三", "李四", "王五", "赵六", "Chen Wei", "刘洋"};
    static const char* kShops[] = {"好再来餐厅", "便利店", "Noodle House", "老北京炸酱面",
                                   "水果超市"};
    // Values cycle with i modulo small numbers, so strings repeat across rows without being
    // identical; for i = 7, i * 7919 % 90000000 is 55433, which gives user_phone "13810055433".
    for (int i = 0; i < rows; ++i) {
        ds.Append();
        auto set = [&](const char* name, const std::string& v) {
            ds.FieldByName(name).SetAsString(v);
        };
        set("soft_bb", i % 3 ? "零售" : "餐饮");
        set("user_phone", "138" + std::to_string(10000000 + i * 7919 % 90000000));
        set("user_name", kNames[i % 6]);
        set("mall_name", std::string(kShops[i % 5]) + std::to_string(i));
        set("address", "广东省深圳市南山区科技园路" + std::to_string(i % 977) + "号");
        set("nf_money", std::to_string(100 + i % 5000) + "." + std::to_string(10 + i % 90));
        // The stored value rises by 1 every 97 rows for creat_time and every 31 rows for
        // last_login_time.
        ds.FieldByName("creat_time").SetAsDateTime(43000.0 + i / 97.0);
        ds.FieldByName("last_login_time").SetAsDateTime(44000.0 + i / 31.0);
        // Only every fourth row gets a memo; the rest leave the field unset.
        if (i % 4 == 0) set("bz_memo", "续费" + std::to_string(i % 3 + 1) + "年");
        set("partner_phone", "139" + std::to_string(20000000 + i % 50));
        set("partner_name", kNames[(i / 7) % 6]);
        set("user_ip", "10.0." + std::to_string(i % 4) + ".1" + std::to_string(i % 9));
        set("db_name", "qvsell_" + std::to_string(i % 40));
        // Every row carries the same TR (the row count) and TP of 1, as a single-page reply would.
        ds.FieldByName("TR").SetAsInteger(rows);
        ds.FieldByName("TP").SetAsInteger(1);
        ds.Post();
    }
    // The packet is the data set serialised to memory, copied out as a byte vector.
    platform::MemoryStream s;
    ds.SaveToStream(s);
    return Bytes(s.Bytes().begin(), s.Bytes().end());
}

Bytes GzipOf(const Bytes& data) {
    z_stream z{};
    // A windowBits of 31 (15 plus 16) makes zlib write a gzip wrapper rather than a raw zlib
    // stream.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives a worst-case size, so the single Z_FINISH call can finish in one pass;
    // the buffer is then trimmed to total_out.
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void Load(benchmark::State& state, const Bytes& packet) {
    // Large blocks are mapped separately (hblkhd), small ones counted in uordblks.
    auto inUse = [] {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    // held is taken while ds is still alive, so it counts the heap the loaded data set holds; the
    // value reported is the last iteration's.
    std::size_t before = inUse(), held = 0;
    for (auto _ : state) {
        platform::ClientDataSet ds;
        ds.LoadFromBytes(packet);
        held = inUse() - before;
        benchmark::DoNotOptimize(ds.RecordCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.size()));
    // For example, 30 MB held for a 10 MB packet reports 3.
    state.counters["held/packet"] = static_cast<double>(held) / static_cast<double>(packet.size());
}

void Inflate(benchmark::State& state, const Bytes& gz, std::size_t size) {
    // Allocated once outside the loop, so the timed part is inflate alone; sized to the original
    // packet, which the stream must exactly fill.
    Bytes out(size);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, 31);
        z.next_in = const_cast<Bytef*>(gz.data());
        z.avail_in = static_cast<uInt>(gz.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Any other result, such as an output buffer too small, marks the benchmark as failed.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

}  // namespace

int main(int argc, char** argv) {
    // Static, so the packets outlive the registration loop and stay valid for the lambdas that
    // point into them.
    static std::vector<std::pair<std::string, std::pair<Bytes, Bytes>>> inputs;
    for (int rows : {3000, 100000}) {
        Bytes packet = MerchantPacket(rows);
        Bytes gz = GzipOf(packet);
        std::printf("%d rows: packet %zu bytes, gzip %zu bytes\n", rows, packet.size(), gz.size());
        inputs.emplace_back(std::to_string(rows) + "rows",
                            std::make_pair(std::move(packet), std::move(gz)));
    }
    for (const auto& [label, data] : inputs) {
        // Taken only after every input has been appended, so no reallocation can move the pair
        // afterwards.
        const auto* d = &data;
        benchmark::RegisterBenchmark(("load/ours/" + label).c_str(), [d](benchmark::State& s) {
            Load(s, d->first);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("load/zlib-inflate/" + label).c_str(),
            [d](benchmark::State& s) { Inflate(s, d->second, d->first.size()); })
            ->Unit(benchmark::kMillisecond);
    }
    return qv::bench::RunWithRatios(argc, argv, "zlib-inflate");
}
