// cloudsim_load: a bounded load of merchant-list pages (GET_CDS, 50 rows, newest first)
// against a demo world served in this process on a loopback address. Prints requests per
// second, latency percentiles and errors. With --slow N, N more connections send a request
// head one byte a second all the while, as a hostile client would.
//
//   cloudsim_load [--seconds 10] [--connections 8] [--merchants 300] [--slow 0]

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloudsim/cloud_service.h"
#include "cloudsim/world.h"
#include "platform/data_packet.h"

namespace {

std::string Base64(std::string_view s) {
    return platform::Base64Encode(s);
}

std::string PageBody(const std::string& partner, int page) {
    const std::string sql =
        "select db_name,user_ip,partner_name,partner_phone,bz_memo,last_login_time,creat_time,"
        "nf_money,address,mall_name,user_name,user_phone,soft_bb from "
        "[zaRorudIdodiv].[dbo].[v_user_list]  where ([partner_phone] = '" +
        partner + "' or isnull([p_user_phone],'')='" + partner + "')";
    std::string inner = "{\"SQL_STR\":\"" + sql + "\",\"FY_YN\":\"Y\",\"NOW_PAGE\":\"" +
                        std::to_string(page) +
                        "\",\"PAGE_SIZE\":\"50\",\"ORDER_BY\":\"creat_time desc\"}";
    return "{\"METHOD_NAME\":\"GET_CDS\",\"POST_JSON\":\"" + Base64(inner) +
           "\",\"PHONE_NO\":\"jwGetCds\"}";
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10, connections = 8, merchants = 300, slow = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--seconds")
            seconds = std::clamp(v, 1, 120);
        else if (a == "--connections")
            connections = std::clamp(v, 1, 64);
        else if (a == "--merchants")
            merchants = std::clamp(v, 1, 5000);
        else if (a == "--slow")
            slow = std::clamp(v, 0, 64);
        else {
            std::cerr << "usage: cloudsim_load [--seconds N] [--connections N] [--merchants N] "
                         "[--slow N]\n";
            return 2;
        }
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
        const auto logins = cloudsim::InitWorld(dir, options);
        cloudsim::CloudService service(cloudsim::LoadWorld(dir));
        service.Start(1880);
        // The partner's view holds its own merchants and those of its sub-partner.
        const std::string partner = logins.at(1).phone;

        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::vector<double> latencies;
        long errors = 0;
        std::vector<std::thread> workers;
        for (int c = 0; c < slow; ++c) {
            workers.emplace_back([&] {
                const std::string head = "POST /qvSellGetDataApi.asq HTTP/1.1\r\nHost: x\r\n";
                while (!stop) {
                    const int fd = socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(1880);
                    inet_pton(AF_INET, options.centralAddress.c_str(), &a.sin_addr);
                    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                        for (std::size_t k = 0; !stop; k = (k + 1) % head.size()) {
                            if (send(fd, &head[k], 1, MSG_NOSIGNAL) != 1) break;
                            for (int t = 0; t < 20 && !stop; ++t)
                                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                    close(fd);
                }
            });
        }
        const int pages = std::max(1, merchants * 5 / 6 / 50);
        for (int c = 0; c < connections; ++c) {
            workers.emplace_back([&, c] {
                httplib::Client client(options.centralAddress, 1880);
                client.set_keep_alive(true);
                client.set_tcp_nodelay(true);
                std::vector<double> mine;
                long myErrors = 0;
                for (int n = 0; !stop; ++n) {
                    const std::string body = PageBody(partner, 1 + (c + n) % pages);
                    const auto t0 = std::chrono::steady_clock::now();
                    auto res = client.Post("/qvSellGetDataApi.asq", body, "text/plain");
                    const double ms = std::chrono::duration<double, std::milli>(
                                          std::chrono::steady_clock::now() - t0)
                                          .count();
                    if (!res || res->status != 200 || res->body.size() < 2 ||
                        static_cast<unsigned char>(res->body[0]) != 0x1f)
                        ++myErrors;
                    else
                        mine.push_back(ms);
                }
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
                errors += myErrors;
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        for (auto& w : workers)
            w.join();
        service.Stop();

        std::sort(latencies.begin(), latencies.end());
        auto pct = [&](double p) {
            if (latencies.empty()) return 0.0;
            return latencies[std::min(
                latencies.size() - 1,
                static_cast<std::size_t>(p * static_cast<double>(latencies.size())))];
        };
        std::printf(
            "GET_CDS merchant pages (50 rows), %d connections, %d slow-drip, %d s, %d merchants\n",
            connections, slow, seconds, merchants);
        std::printf("requests %zu  errors %ld  rate %.1f req/s\n", latencies.size(), errors,
                    static_cast<double>(latencies.size()) / seconds);
        std::printf("latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", pct(0.5), pct(0.9),
                    pct(0.99), latencies.empty() ? 0.0 : latencies.back());
    } catch (const std::exception& e) {
        std::cerr << "cloudsim_load: " << e.what() << '\n';
        status = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
