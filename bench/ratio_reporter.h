#pragma once

// Console reporter that also prints, after the run, our throughput over the peer's for every
// pair of benchmarks named "<op>/ours/<input>" and "<op>/<peer>/<input>".

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_table.h"

namespace qv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string peer) : peer_(std::move(peer)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %12s %12s %8s\n", "operation/input", "ours MB/s", "peer MB/s",
                    "ratio");
        for (const auto& [name, rate] : rates_) {
            auto slash = name.find("/ours/");
            if (slash == std::string::npos) continue;
            std::string peerName =
                name.substr(0, slash) + "/" + peer_ + "/" + name.substr(slash + 6);
            auto peer = rates_.find(peerName);
            if (peer == rates_.end() || peer->second == 0) continue;
            std::string label = name.substr(0, slash) + "/" + name.substr(slash + 6);
            std::printf("%-40s %12.1f %12.1f %8.2f\n", label.c_str(), rate / 1e6,
                        peer->second / 1e6, rate / peer->second);
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%.2f x", rate / peer->second);
            TableFileRow("throughput ours / " + peer_ + ", " + label, ratio);
        }
    }

private:
    std::string peer_;
    std::map<std::string, double> rates_;
};

// Runs every registered benchmark with the ratio reporter; use as the benchmark's main.
inline int RunWithRatios(int argc, char** argv, const std::string& peer) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(peer);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace qv::bench
