#pragma once

// A service that takes every connection and never answers, on port 1880 (the port every
// service address uses) of a random loopback address, so that parallel tests do not collide.
// It counts the connections it was offered.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    const std::string& Host() const { return host_; }
    // The registration service's address on this host.
    std::string Url() const { return "http://" + host_ + ":1880/qvRegApi.asq"; }
    int Connections() const { return connections_; }

private:
    std::string host_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace qv::test
