#include "cloudsim/guarded_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cloudsim {

std::string PeerAddress(int sock, int (*get)(int, sockaddr*, socklen_t*), int* port) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (port) *port = 0;
    if (get(sock, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        if (port) *port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        if (port) *port = ntohs(a->sin6_port);
    }
    return text;
}

ssize_t GuardedStream::read(char* ptr, size_t size) {
    if (pos_ == in_.size()) {
        if (!Wait(POLLIN)) return -1;
        char buffer[4096];
        ssize_t n;
        do {
            n = recv(sock_, buffer, sizeof buffer, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return n;
        in_.assign(buffer, static_cast<std::size_t>(n));
        pos_ = 0;
    }
    std::size_t n = std::min(size, in_.size() - pos_);
    if (inHead_) {
        // Counted as the library takes them, so bytes of a following request are not. The
        // library ends the head only at a bare CRLF line and passes over lines it cannot read,
        // so a head whose lines end otherwise is refused rather than counted as ended early; a
        // folded line, which the library would read as a header of its own, is refused too.
        for (std::size_t i = 0; i < n; ++i) {
            const char c = in_[pos_ + i];
            if (++headBytes_ > limits_.maxHeadBytes) return -1;
            if (c == '\n') {
                if (!afterCr_) return -1;
                afterCr_ = false;
                if (lineLength_ == 0 && sawLine_) {
                    inHead_ = false;
                    n = i + 1;
                    break;
                }
                sawLine_ = sawLine_ || lineLength_ > 0;
                lineLength_ = 0;
            } else if (afterCr_) {
                return -1;
            } else if (c == '\r') {
                afterCr_ = true;
            } else {
                if (lineLength_ == 0 && sawLine_ && (c == ' ' || c == '\t')) return -1;
                ++lineLength_;
            }
        }
    }
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t GuardedStream::write(const char* ptr, size_t size) {
    if (failed_) return -1;
    std::size_t sent = 0;
    while (out_.empty() && sent < size) {
        const ssize_t n = send(sock_, ptr + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else if (n < 0 && errno != EINTR) {
            failed_ = true;
            return -1;
        }
    }
    out_.append(ptr + sent, size - sent);
    return static_cast<ssize_t>(size);
}

bool GuardedStream::Wait(short events) const {
    auto limit = limits_.ioTime;
    if (events == POLLIN) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return false;
        limit = std::min(limit, left);
    }
    return WaitFor(events, limit);
}

bool GuardedStream::WaitFor(short events, std::chrono::milliseconds limit) const {
    pollfd p{sock_, events, 0};
    int rc;
    do {
        rc = poll(&p, 1, static_cast<int>(limit.count()));
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (events | POLLHUP)) != 0;
}

}  // namespace cloudsim
