// The reference cloud under a soak of hostile clients: 256 connections dripping request heads
// a byte a second (each from a loopback address of its own) beside 64 legal keep-alive
// clients paging the merchant list. The legal clients' p99 is the figure (target: 500 ms).
// Run by `make bench`; the smoke run (--benchmark_min_time below 0.1 s) lasts a second with
// few clients.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_table.h"
#include "cloudsim/cloudsim_fixture.h"
#include "cloudsim/load_driver.h"

int main(int argc, char** argv) {
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--benchmark_min_time=", 0) == 0 && std::atof(a.c_str() + 21) < 0.1)
            smoke = true;
    }
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    cloudsim::CloudsimWorld::Options options;
    options.merchantCount = 300;
    options.serverCount = 1;
    cloudsim::CloudsimWorld world(options);
    const std::string partner = world.Login("partner").phone;

    cloudsim::LoadOptions load;
    load.address = world.CentralAddress();
    load.connections = smoke ? 4 : 64;
    load.slow = smoke ? 8 : 256;
    load.duration = std::chrono::seconds(smoke ? 1 : 20);
    load.body = [&partner](int c, int n) {
        return cloudsim::MerchantPageBody(partner, 1 + (c * 7 + n) % 5);
    };
    const cloudsim::LoadResult r = cloudsim::RunLoad(load);
    std::printf("cloudsim soak: %d slow clients, %d legal keep-alive clients, %.0f s%s\n",
                load.slow, load.connections, r.seconds, smoke ? " (smoke run)" : "");
    using qv::bench::Goal;
    qv::bench::SetTableSection("cloudsim soak, " + std::to_string(load.slow) + " slow clients");
    qv::bench::TableRow("legal requests per second", r.requestsPerSecond, "req/s");
    qv::bench::TableRow("legal p50", r.p50, "ms");
    qv::bench::TableRow("legal p99", r.p99, "ms", Goal::kAtMost, 500);
    qv::bench::TableRow("legal failures", static_cast<double>(r.errors), "", Goal::kAtMost, 0);
    return 0;
}
