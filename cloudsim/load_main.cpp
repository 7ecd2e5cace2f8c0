// cloudsim_load: a bounded load of merchant-list pages (GET_CDS, 50 rows, newest first)
// against a demo world served in this process on a loopback address. Prints requests per
// second, latency percentiles and errors. With --slow N, N more connections send a request
// head one byte a second all the while, as a hostile client would.
//
// With --idle N, N keep-alive connections ask something small every 1.9 s. With --address A,
// the load goes to the cloudsim already serving A (on --port, 1880 by default; the pages of
// partner --partner, the demo partner by default) instead of a world of its own, so that other
// clients can be timed against it meanwhile.
//
//   cloudsim_load [--seconds 10] [--connections 8] [--merchants 300] [--slow 0] [--idle 0]
//                 [--address A [--port 1880] [--partner 13900001880]]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "cloudsim/cloud_service.h"
#include "cloudsim/load_driver.h"
#include "cloudsim/world.h"

int main(int argc, char** argv) {
    int seconds = 10, connections = 8, merchants = 300, slow = 0, idle = 0, port = 1880;
    std::string address, partner = "13900001880";
    bool usage = argc % 2 == 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--address")
            address = argv[i + 1];
        else if (a == "--partner")
            partner = argv[i + 1];
        else if (a == "--port")
            port = std::clamp(v, 1, 65535);
        else if (a == "--seconds")
            seconds = std::clamp(v, 1, 120);
        else if (a == "--connections")
            connections = std::clamp(v, 1, 64);
        else if (a == "--merchants")
            merchants = std::clamp(v, 1, 5000);
        else if (a == "--slow")
            slow = std::clamp(v, 0, 512);
        else if (a == "--idle")
            idle = std::clamp(v, 0, 512);
        else
            usage = true;
    }
    if (usage) {
        std::cerr << "usage: cloudsim_load [--seconds N] [--connections N] [--merchants N] "
                     "[--slow N] [--idle N] [--address A [--port N] [--partner P]]\n";
        return 2;
    }
    // Every hostile connection is a descriptor on both ends.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const auto dir =
        std::filesystem::temp_directory_path() / ("cloudsim_load_" + std::to_string(getpid()));
    std::random_device device;
    const int b = std::uniform_int_distribution<int>(16, 250)(device);
    cloudsim::WorldOptions options;
    options.centralAddress = "127." + std::to_string(b) + ".18.80";
    options.serverAddresses = {"127." + std::to_string(b) + ".18.81"};
    options.merchantCount = merchants;
    int status = 0;
    try {
        std::unique_ptr<cloudsim::CloudService> service;
        if (address.empty()) {
            const auto logins = cloudsim::InitWorld(dir, options);
            service = std::make_unique<cloudsim::CloudService>(cloudsim::LoadWorld(dir));
            service->Start(port);
            address = options.centralAddress;
            partner = logins.at(1).phone;
        }
        // The partner's view holds its own merchants and those of its sub-partner.
        const int pages = std::max(1, merchants * 5 / 6 / 50);
        cloudsim::LoadOptions load;
        load.address = address;
        load.port = port;
        load.connections = connections;
        load.slow = slow;
        load.idle = idle;
        load.duration = std::chrono::seconds(seconds);
        load.body = [&](int c, int n) {
            return cloudsim::MerchantPageBody(partner, 1 + (c + n) % pages);
        };
        const cloudsim::LoadResult r = cloudsim::RunLoad(load);
        if (service) service->Stop();

        std::printf(
            "GET_CDS merchant pages (50 rows), %d connections, %d slow-drip, %d idle keep-alive, "
            "%d s, %d merchants\n",
            connections, slow, idle, seconds, merchants);
        std::printf("requests %zu  errors %ld (%ld without a reply)  rate %.1f req/s\n", r.requests,
                    r.errors, r.noReply, r.requestsPerSecond);
        std::printf("latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", r.p50, r.p90, r.p99,
                    r.max);
    } catch (const std::exception& e) {
        std::cerr << "cloudsim_load: " << e.what() << '\n';
        status = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
