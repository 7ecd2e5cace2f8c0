/*
 * Binds a TCP listener on port 1880 of a random 127.x.y.z address. A background thread then
 * accepts every connection, counts it and keeps its descriptor open without reading or writing, so
 * a client waits for a reply that never comes. The destructor stops the thread, then closes the
 * held connections and the listener.
 */
#include "app/tests/silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

namespace qv::test {

SilentServer::SilentServer() {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> octet(2, 250);
    // Up to 16 random addresses are tried, each octet drawn from 2 to 250. A socket that fails to
    // bind or listen is closed, and if none succeeds the constructor throws.
    for (int attempt = 0; attempt < 16 && listenFd_ < 0; ++attempt) {
        const std::string host = "127." + std::to_string(octet(rng)) + "." +
                                 std::to_string(octet(rng)) + "." + std::to_string(octet(rng));
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(1880);
        if (fd >= 0 && inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1 &&
            bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 16) == 0) {
            listenFd_ = fd;
            host_ = host;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    if (listenFd_ < 0) throw std::runtime_error("silent server cannot listen on port 1880");
    thread_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{listenFd_, POLLIN, 0};
            // The 50 ms poll timeout lets the loop notice stopping_ within about that time,
            // instead of blocking in accept.
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept(listenFd_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            // held_ is written only by this thread; the destructor reads it only after joining.
            held_.push_back(fd);
        }
    });
}

SilentServer::~SilentServer() {
    // The thread is stopped and joined before any descriptor is closed, so it never polls a closed
    // listener.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_)
        close(fd);
    close(listenFd_);
}

}  // namespace qv::test
