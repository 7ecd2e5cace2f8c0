/*
 * Runs a small HTTP/1.1 server on a background thread that accepts one connection at a time, reads
 * one request, records it under a mutex, asks the current handler for a TestResponse and writes it
 * in the chosen shape: whole, split into paced pieces, endless, silent or reset. Each connection
 * is closed after its response. Every wait polls in 50 ms slices and checks the shared stopping
 * flag, which the destructor sets before joining the thread. UnansweringPort and UnusedLocalUrl
 * give loopback addresses whose connections hang or are refused.
 */
#include "testsupport/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace qv::test {
namespace {

// Waits up to timeoutMs for fd to become readable, giving up early once stopping is set.
bool WaitReadable(int fd, int timeoutMs, const std::atomic<bool>& stopping) {
    // Polling in 50 ms slices means a set stopping flag is seen within one slice; a timeoutMs of
    // 10000 allows up to 200 slices, and a poll error ends the wait.
    for (int waited = 0; waited < timeoutMs && !stopping; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, 50);
        if (n < 0) return false;
        if (n > 0) return true;
    }
    return false;
}

// Reads until the header block and Content-Length bytes of body have arrived.
bool ReadRequest(int fd, RecordedRequest& r, const std::atomic<bool>& stopping) {
    std::string data;
    char buf[65536];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    for (;;) {
        // Done only once the header block, its 4-byte blank line and Content-Length bytes of body
        // are all buffered; a missing or unparsable length gives 0 from atoll.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
        // A timeout, stop, error or closed client drops the request without recording it.
        if (!WaitReadable(fd, 10000, stopping)) return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        // Headers are parsed once, when the blank line first appears in the buffer.
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd == std::string::npos) continue;
            std::size_t lineEnd = data.find("\r\n");
            std::string requestLine = data.substr(0, lineEnd);
            // "GET /a HTTP/1.1" splits at the first two blanks into method GET and path /a.
            std::size_t sp1 = requestLine.find(' ');
            std::size_t sp2 = requestLine.find(' ', sp1 + 1);
            r.method = requestLine.substr(0, sp1);
            r.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t pos = lineEnd + 2;
            while (pos < headerEnd) {
                std::size_t end = data.find("\r\n", pos);
                std::string line = data.substr(pos, end - pos);
                std::size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    // Leading blanks of a value are removed, trailing ones kept; names keep their
                    // case and repeated headers are all kept in order.
                    value.erase(0, value.find_first_not_of(' '));
                    r.headers.emplace_back(line.substr(0, colon), value);
                }
                pos = end + 2;
            }
            contentLength =
                static_cast<std::size_t>(std::atoll(r.Header("Content-Length").c_str()));
        }
    }
    // Bytes past the declared body length are discarded.
    r.body = data.substr(headerEnd + 4, contentLength);
    return true;
}

// False once the client has gone.
bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        // Names match case-insensitively, the first match wins, and an absent header gives an
        // empty string.
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return {};
}

// A plain socket server: it hands the test the request bytes exactly as they arrived.
struct HttpTestServer::Impl {
    int listenFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;
    Handler handler = [](const RecordedRequest&) { return TestResponse{}; };

    void Serve(int fd) {
        RecordedRequest r;
        if (!ReadRequest(fd, r, stopping)) return;
        // The handler is copied under the lock and called outside it, so SetHandler can replace it
        // while a call is running.
        Handler h;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(r);
            h = handler;
        }
        TestResponse answer = h(r);
        if (answer.silent) {
            // Whatever else arrives is ignored; the client leaving ends the wait.
            char buf[4096];
            // A silent answer reads and discards input until the client closes or the server
            // stops.
            while (!stopping) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0 && recv(fd, buf, sizeof buf, 0) <= 0) return;
            }
            return;
        }
        if (answer.reset) {
            // Lingering on with a zero timeout makes the close after Serve returns abort the
            // connection with a reset.
            linger abort{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return;
        }
        // A non-negative declaredLength replaces the real body size in the header, so the header
        // can disagree with the bytes sent.
        const long long length = answer.declaredLength >= 0
                                     ? answer.declaredLength
                                     : static_cast<long long>(answer.body.size());
        const std::string head =
            "HTTP/1.1 " + std::to_string(answer.status) +
            " Test\r\nContent-Type: " + answer.contentType +
            (answer.endless ? std::string() : "\r\nContent-Length: " + std::to_string(length)) +
            "\r\nConnection: close\r\n\r\n";
        // An endless answer omits Content-Length and repeats the body until stop or client exit;
        // an empty body sends only the head.
        if (answer.endless) {
            SendAll(fd, head);
            while (!stopping && !answer.body.empty() && SendAll(fd, answer.body)) {
            }
            return;
        }
        if (answer.pieces <= 1) {
            SendAll(fd, head + answer.body);
            return;
        }
        SendAll(fd, head);
        const std::size_t pieces = static_cast<std::size_t>(answer.pieces);
        // Piece size rounds up: a 10-byte body in 3 pieces gives 4, 4 and 2 bytes, with a pause
        // before each piece except the first.
        const std::size_t size = (answer.body.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < answer.body.size() && !stopping; at += size) {
            if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.pauseMs));
            SendAll(fd, answer.body.substr(at, size));
        }
    }
};

// Port 0 lets the kernel choose a free port, read back later through getsockname.
HttpTestServer::HttpTestServer() : HttpTestServer("127.0.0.1", 0) {}

HttpTestServer::HttpTestServer(const std::string& host, int port)
    : impl_(std::make_unique<Impl>()), host_(host) {
    impl_->listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        if (impl_->listenFd >= 0) close(impl_->listenFd);
        throw std::runtime_error("test server: not an IPv4 address: " + host);
    }
    const int reuse = 1;
    // SO_REUSEADDR lets a fixed port be bound again soon after an earlier server on it closed.
    if (impl_->listenFd >= 0)
        setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (impl_->listenFd < 0 ||
        bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(impl_->listenFd, 16) != 0 ||
        getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (impl_->listenFd >= 0) close(impl_->listenFd);
        throw std::runtime_error("test server cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // Serve runs on this thread, so a slow handler or paced response delays the next accept; the
    // destructor joins the thread before impl_ is freed.
    impl_->thread = std::thread([impl = impl_.get()] {
        while (!impl->stopping) {
            pollfd p{impl->listenFd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept(impl->listenFd, nullptr, nullptr);
            if (fd < 0) continue;
            impl->Serve(fd);
            close(fd);
        }
    });
}

HttpTestServer::~HttpTestServer() {
    // Stopping and joining come before the close so the thread never polls a closed descriptor.
    impl_->stopping = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    close(impl_->listenFd);
}

void HttpTestServer::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

// The host appears exactly as given to the constructor.
std::string HttpTestServer::Url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
}

// Returns a copy, so the caller can read it while further requests are recorded.
std::vector<RecordedRequest> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

RecordedRequest HttpTestServer::LastRequest() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->requests.empty()) throw std::runtime_error("no request recorded");
    return impl_->requests.back();
}

// Nothing ever accepts on listenFd_; fillerFd_ connects once to take the only backlog place.
UnansweringPort::UnansweringPort() {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    fillerFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // A backlog of 0 holds one connection; with the filler in it, later attempts go unanswered.
    if (listenFd_ < 0 || fillerFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 0) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        connect(fillerFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot set up an unanswering port");
    }
    port_ = ntohs(addr.sin_port);
}

UnansweringPort::~UnansweringPort() {
    close(fillerFd_);
    close(listenFd_);
}

std::string UnansweringPort::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string UnusedLocalUrl() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Binding to port 0 on loopback obtains a free port number from the kernel without listening
    // on it.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot find an unused port");
    }
    close(fd);  // bound but never listening: connections are refused
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

}  // namespace qv::test
