#pragma once

// The socket a guarded server's worker answers on: bytes the watcher already gathered first,
// then the socket, with the head limited and reads bounded by the request's deadline. Writes
// never wait: what the socket does not take at once is kept for the watcher to send, so that
// a client reading slowly holds no worker.

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "cloudsim/http_limits.h"

namespace cloudsim {

// The address at one end of a socket (get: getpeername or getsockname), empty when unknown.
std::string PeerAddress(int sock, int (*get)(int, sockaddr*, socklen_t*), int* port = nullptr);

class GuardedStream final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    // limits must outlive the stream.
    GuardedStream(int sock, const HttpLimits& limits, std::string gathered,
                  Clock::time_point deadline)
        : sock_(sock), limits_(limits), in_(std::move(gathered)), deadline_(deadline) {}

    // Bytes read from the socket that the request did not take: the next request's.
    std::string Leftover() const { return in_.substr(pos_); }
    // The reply's bytes the socket has not taken yet.
    std::string TakeUnsent() { return std::move(out_); }
    bool Failed() const { return failed_; }

    bool is_readable() const override { return pos_ < in_.size() || Wait(POLLIN); }
    bool is_writable() const override { return !failed_; }
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = PeerAddress(sock_, getpeername, &port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = PeerAddress(sock_, getsockname, &port);
    }
    socket_t socket() const override { return sock_; }

private:
    // Reads wait for the request's deadline as well as for the time one read may take.
    bool Wait(short events) const;
    bool WaitFor(short events, std::chrono::milliseconds limit) const;

    int sock_;
    const HttpLimits& limits_;
    std::string in_;
    std::size_t pos_ = 0;
    std::string out_;
    bool failed_ = false;
    Clock::time_point deadline_;
    bool inHead_ = true;
    bool sawLine_ = false;
    bool afterCr_ = false;
    std::size_t headBytes_ = 0;
    std::size_t lineLength_ = 0;
};

}  // namespace cloudsim
