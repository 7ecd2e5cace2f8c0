#include "cloudsim/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cloudsim {
namespace {

using Clock = std::chrono::steady_clock;

class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(int sock, const HttpLimits& limits) : sock_(sock), limits_(limits) {}

    void StartRequest() {
        deadline_ = Clock::now() + limits_.requestTime;
        inHead_ = true;
        sawLine_ = false;
        headBytes_ = 0;
        lineLength_ = 0;
    }

    // Waits up to the idle time for the next request; false when none comes or stop says so.
    template <typename Stop>
    bool WaitForRequest(Stop stop) {
        if (pos_ < end_) return true;
        const auto until = Clock::now() + limits_.idleTime;
        while (!stop()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{sock_, POLLIN, 0};
            const int rc = poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
            if (rc < 0 && errno != EINTR) return false;
            if (rc > 0) return (p.revents & POLLIN) != 0;
        }
        return false;
    }

    bool is_readable() const override { return pos_ < end_ || Wait(POLLIN); }
    bool is_writable() const override { return Wait(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ == end_) {
            if (!Wait(POLLIN)) return -1;
            ssize_t n;
            do {
                n = recv(sock_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, end_ - pos_);
        if (inHead_) {
            // Counted as the library takes them, so bytes of a following request are not.
            for (std::size_t i = 0; i < n; ++i) {
                const char c = buffer_[pos_ + i];
                if (++headBytes_ > limits_.maxHeadBytes) return -1;
                if (c == '\n') {
                    if (lineLength_ == 0 && sawLine_) {
                        inHead_ = false;
                        n = i + 1;
                        break;
                    }
                    sawLine_ = sawLine_ || lineLength_ > 0;
                    lineLength_ = 0;
                } else if (c != '\r') {
                    ++lineLength_;
                }
            }
        }
        std::memcpy(ptr, buffer_ + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!WaitFor(POLLOUT, limits_.ioTime)) return -1;
        ssize_t n;
        do {
            n = send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(getsockname, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    // Reads wait for the request's deadline as well as for the time one read may take.
    bool Wait(short events) const {
        auto limit = limits_.ioTime;
        if (events == POLLIN) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return false;
            limit = std::min(limit, left);
        }
        return WaitFor(events, limit);
    }

    bool WaitFor(short events, std::chrono::milliseconds limit) const {
        pollfd p{sock_, events, 0};
        int rc;
        do {
            rc = poll(&p, 1, static_cast<int>(limit.count()));
        } while (rc < 0 && errno == EINTR);
        return rc > 0 && (p.revents & (events | POLLHUP)) != 0;
    }

    void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        ip.clear();
        port = 0;
        if (get(sock_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            port = ntohs(a->sin6_port);
        }
        ip = text;
    }

    int sock_;
    const HttpLimits& limits_;
    Clock::time_point deadline_{};
    bool inHead_ = true;
    bool sawLine_ = false;
    std::size_t headBytes_ = 0;
    std::size_t lineLength_ = 0;
    char buffer_[4096];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

GuardedServer::GuardedServer(const HttpLimits& limits) : limits_(limits) {
    const std::size_t workers = std::max<std::size_t>(1, limits_.workers);
    new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
}

int GuardedServer::Bind(const std::string& host, int port) {
    const int bound =
        port == 0 ? bind_to_any_port(host.c_str()) : (bind_to_port(host.c_str(), port) ? port : -1);
    if (bound <= 0) return -1;
    // Listening again on a listening socket only changes its queue length.
    return ::listen(svr_sock_, static_cast<int>(limits_.listenBacklog)) == 0 ? bound : -1;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    bool ok = false;
    {
        GuardedStream stream(sock, limits_);
        auto stopped = [this] { return svr_sock_ == INVALID_SOCKET; };
        for (std::size_t left = limits_.requestsPerConnection; left > 0 && !stopped(); --left) {
            if (!stream.WaitForRequest(stopped)) break;
            stream.StartRequest();
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            if (!ok || closed) break;
        }
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return ok;
}

}  // namespace cloudsim
