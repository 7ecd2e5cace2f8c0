#include "cloudsim/guarded_server.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cloudsim/guarded_stream.h"

namespace cloudsim {
namespace {

using Clock = std::chrono::steady_clock;

// A body this small is gathered with its head, so that a client dripping it holds no worker.
constexpr std::size_t kGatheredBody = 64u << 10;
// How long a refused connection is drained before it is closed, so that the refusal is read
// rather than lost to a reset.
constexpr std::chrono::milliseconds kLinger{500};

std::string PlainReply(const char* statusLine, std::string_view text) {
    return std::string("HTTP/1.1 ") + statusLine +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
}

// Where the head ends (just past its blank line), or npos.
std::size_t HeadEnd(const std::string& buffer) {
    const std::size_t at = buffer.find("\r\n\r\n");
    return at == std::string::npos ? at : at + 4;
}

// The body length the head declares when it is small enough to gather; npos when the body is
// chunked, large or not declared the usual way (the library then reads and judges it).
std::size_t GatheredBodyLength(std::string_view head) {
    std::string lower(head);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("\r\ntransfer-encoding:") != std::string::npos) return std::string::npos;
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    std::size_t i = at + 17, value = 0, digits = 0;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t'))
        ++i;
    for (; i < lower.size() && lower[i] >= '0' && lower[i] <= '9' && digits < 12; ++i, ++digits)
        value = value * 10 + static_cast<std::size_t>(lower[i] - '0');
    return digits == 0 || value > kGatheredBody ? std::string::npos : value;
}

// What the handlers running on this worker thread want kept until their reply has been sent.
thread_local std::vector<std::shared_ptr<void>>* tlsHoldings = nullptr;

struct Connection {
    int fd = -1;
    std::string peer;
    bool counted = false;  // towards the address's connections
    std::string buffer;    // received, not yet handed to the library
    bool started = false;  // a request's first byte has arrived
    bool closing = false;  // refused: drained until the client closes or kLinger passes
    bool peerDone = false;
    Clock::time_point deadline{};
    std::size_t served = 0;
    // A reply the watcher is sending; input waits until it is gone.
    bool sending = false;
    bool closeAfter = false;  // the reply is the connection's last
    std::string out;
    std::size_t outPos = 0;
    Clock::time_point replyDeadline{};
    std::vector<std::shared_ptr<void>> holdings;  // released with the reply
};

}  // namespace

// The watcher thread and the workers of one listener.
class GuardedServer::Dispatcher {
public:
    explicit Dispatcher(GuardedServer& server)
        : server_(server),
          limits_(server.limits_),
          epoll_(epoll_create1(EPOLL_CLOEXEC)),
          wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = wake_;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
        watcher_ = std::thread([this] { Watch(); });
        for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.workers); ++i)
            workers_.emplace_back([this] { Work(); });
    }

    ~Dispatcher() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        Wake();
        watcher_.join();
        for (auto& w : workers_)
            w.join();
        for (auto& [fd, c] : parked_)
            Close(*c);
        for (auto& c : incoming_)
            Close(*c);
        for (auto& c : jobs_)
            Close(*c);
        close(epoll_);
        close(wake_);
    }

    // Takes over an accepted socket: watched, or refused at once when its address (or the
    // listener) has too many connections open.
    void Adopt(int fd) {
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->peer = PeerAddress(fd, getpeername);
        {
            std::lock_guard lock(countMutex_);
            std::size_t& mine = perAddress_[c->peer];
            if (mine < limits_.connectionsPerAddress && open_ < limits_.maxConnections) {
                ++mine;
                ++open_;
                c->counted = true;
            } else if (mine == 0) {
                perAddress_.erase(c->peer);
            }
        }
        if (!c->counted) {
            Refuse(*c, PlainReply("503 Service Unavailable", "连接过多，请稍后再试"));
        } else {
            c->deadline = Clock::now() + limits_.idleTime;
        }
        Hand(std::move(c));
    }

private:
    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    }

    // Gives a connection to the watcher (from the acceptor or a worker).
    void Hand(std::unique_ptr<Connection> c) {
        {
            std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(c));
        }
        Wake();
    }

    void Close(Connection& c) {
        if (c.fd < 0) return;
        close(c.fd);
        c.fd = -1;
        if (!c.counted) return;
        std::lock_guard lock(countMutex_);
        --open_;
        auto it = perAddress_.find(c.peer);
        if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
    }

    // Sends a last answer and drains the connection until the client has read it.
    void Refuse(Connection& c, const std::string& reply) {
        [[maybe_unused]] const auto n =
            send(c.fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        shutdown(c.fd, SHUT_WR);
        c.closing = true;
        c.buffer.clear();
        c.deadline = Clock::now() + kLinger;
    }

    // True when the buffered request can go to a worker: its head is complete, and a small
    // declared body is there too.
    bool Ready(const Connection& c) const {
        const std::size_t head = HeadEnd(c.buffer);
        if (head == std::string::npos) return false;
        const std::size_t body = GatheredBodyLength(std::string_view(c.buffer).substr(0, head));
        return body == std::string::npos || c.buffer.size() >= head + body || c.peerDone;
    }

    void Park(std::unique_ptr<Connection> c) {
        epoll_event e{};
        e.events = c->sending ? EPOLLOUT : EPOLLIN;
        e.data.fd = c->fd;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &e) != 0) {
            Close(*c);
            return;
        }
        parked_[c->fd] = std::move(c);
    }

    void Dispatch(int fd) {
        auto it = parked_.find(fd);
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(it->second));
        }
        parked_.erase(it);
        ready_.notify_one();
    }

    void Drop(int fd) {
        auto it = parked_.find(fd);
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        Close(*it->second);
        parked_.erase(it);
    }

    void Readable(int fd) {
        Connection& c = *parked_.at(fd);
        const std::size_t room = limits_.maxHeadBytes + kGatheredBody;
        char buffer[16384];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                c.peerDone = true;
                break;
            }
            if (c.closing) continue;
            if (!c.started) {
                c.started = true;
                c.deadline = Clock::now() + limits_.requestTime;
            }
            c.buffer.append(buffer, static_cast<std::size_t>(n));
            if (c.buffer.size() >= room) break;
        }
        if (c.closing) {
            if (c.peerDone) Drop(fd);
            return;
        }
        if (Ready(c)) return Dispatch(fd);
        if (c.peerDone) return Drop(fd);
        if (c.buffer.size() > limits_.maxHeadBytes && HeadEnd(c.buffer) == std::string::npos) {
            Refuse(c, PlainReply("400 Bad Request", "请求头过大"));
        }
    }

    // Sends what the socket takes of a reply; once it is all gone, the connection waits for
    // its next request (or is closed, when the reply was its last).
    void Writable(int fd) {
        Connection& c = *parked_.at(fd);
        bool progress = false;
        while (c.outPos < c.out.size()) {
            const ssize_t n = send(fd, c.out.data() + c.outPos, c.out.size() - c.outPos,
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                c.outPos += static_cast<std::size_t>(n);
                progress = true;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else if (n == 0 || errno != EINTR) {
                return Drop(fd);
            }
        }
        const auto now = Clock::now();
        if (c.outPos < c.out.size()) {
            if (progress) c.deadline = std::min(c.replyDeadline, now + limits_.ioTime);
            return;
        }
        std::string().swap(c.out);
        c.outPos = 0;
        c.holdings.clear();
        c.sending = false;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e);
        if (c.closeAfter) {
            shutdown(fd, SHUT_WR);
            c.closing = true;
            c.buffer.clear();
            c.deadline = now + kLinger;
            return;
        }
        c.started = !c.buffer.empty();
        c.deadline = now + (c.started ? limits_.requestTime : limits_.idleTime);
        if (Ready(c)) Dispatch(fd);
    }

    void Expire() {
        const auto now = Clock::now();
        std::vector<int> late;
        for (auto& [fd, c] : parked_)
            if (c->deadline <= now) late.push_back(fd);
        for (int fd : late) {
            Connection& c = *parked_[fd];
            if (c.sending) {
                // Reset, so that what the system still holds of the reply is dropped as well.
                const linger abort{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                Drop(fd);
            } else if (c.started && !c.closing)
                Refuse(c, PlainReply("400 Bad Request", "请求未在时限内送达"));
            else
                Drop(fd);
        }
    }

    void Watch() {
        epoll_event events[64];
        auto lastScan = Clock::now();
        for (;;) {
            const int n = epoll_wait(epoll_, events, 64, 50);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_) {
                    std::uint64_t count;
                    [[maybe_unused]] const auto r = ::read(wake_, &count, sizeof count);
                } else if (auto it = parked_.find(fd); it != parked_.end()) {
                    if (it->second->sending)
                        Writable(fd);
                    else
                        Readable(fd);
                }
            }
            std::deque<std::unique_ptr<Connection>> handed;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                handed.swap(incoming_);
            }
            for (auto& c : handed) {
                const int fd = c->fd;
                Park(std::move(c));
                // A reply may go out at once; else bytes of a next request may be there.
                auto it = parked_.find(fd);
                if (it == parked_.end()) continue;
                if (it->second->sending)
                    Writable(fd);
                else if (Ready(*it->second))
                    Dispatch(fd);
            }
            if (Clock::now() - lastScan >= std::chrono::milliseconds(50)) {
                lastScan = Clock::now();
                Expire();
            }
        }
    }

    void Work() {
        for (;;) {
            std::unique_ptr<Connection> c;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                c = std::move(jobs_.front());
                jobs_.pop_front();
            }
            Serve(std::move(c));
        }
    }

    void Serve(std::unique_ptr<Connection> c) {
        GuardedStream stream(c->fd, limits_, std::move(c->buffer), c->deadline);
        const bool last = ++c->served >= limits_.requestsPerConnection;
        bool closed = false;
        std::vector<std::shared_ptr<void>> holdings;
        tlsHoldings = &holdings;
        const bool ok = server_.process_request(stream, last, closed, nullptr);
        tlsHoldings = nullptr;
        bool stopping;
        {
            std::lock_guard lock(mutex_);
            stopping = stopping_;
        }
        c->out = stream.TakeUnsent();
        const bool closeAfter = !ok || closed || last || c->peerDone;
        if (stream.Failed() || stopping || (closeAfter && c->out.empty())) {
            shutdown(c->fd, SHUT_RDWR);
            Close(*c);
            return;
        }
        c->buffer = stream.Leftover();
        if (!c->out.empty()) {
            const auto now = Clock::now();
            c->sending = true;
            c->closeAfter = closeAfter;
            c->outPos = 0;
            c->holdings = std::move(holdings);
            c->replyDeadline = now + limits_.replyTime;
            c->deadline = std::min(c->replyDeadline, now + limits_.ioTime);
        } else {
            c->started = !c->buffer.empty();
            c->deadline = Clock::now() + (c->started ? limits_.requestTime : limits_.idleTime);
        }
        Hand(std::move(c));
    }

    GuardedServer& server_;
    const HttpLimits& limits_;
    int epoll_;
    int wake_;
    std::thread watcher_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;  // guards the three queues and stopping_
    std::condition_variable ready_;
    bool stopping_ = false;
    std::deque<std::unique_ptr<Connection>> incoming_;  // for the watcher
    std::deque<std::unique_ptr<Connection>> jobs_;      // for the workers
    // The watcher's alone.
    std::unordered_map<int, std::unique_ptr<Connection>> parked_;

    std::mutex countMutex_;
    std::map<std::string, std::size_t> perAddress_;
    std::size_t open_ = 0;
};

// The library's task queue: runs each accepted socket's task at once on the accepting thread,
// which hands the socket to the dispatcher it owns for the time the listener runs.
class GuardedServer::HandOver final : public httplib::TaskQueue {
public:
    explicit HandOver(GuardedServer& server)
        : server_(server), dispatcher_(std::make_unique<Dispatcher>(server)) {
        server_.dispatcher_ = dispatcher_.get();
    }
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {
        server_.dispatcher_ = nullptr;
        dispatcher_.reset();
    }

private:
    GuardedServer& server_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

GuardedServer::GuardedServer(const HttpLimits& limits) : limits_(limits) {
    new_task_queue = [this] { return new HandOver(*this); };
}

GuardedServer::~GuardedServer() = default;

void GuardedServer::KeepUntilSent(std::shared_ptr<void> holding) {
    if (tlsHoldings) tlsHoldings->push_back(std::move(holding));
}

int GuardedServer::Bind(const std::string& host, int port) {
    const int bound =
        port == 0 ? bind_to_any_port(host.c_str()) : (bind_to_port(host.c_str(), port) ? port : -1);
    if (bound <= 0) return -1;
    // Listening again on a listening socket only changes its queue length.
    return ::listen(svr_sock_, static_cast<int>(limits_.listenBacklog)) == 0 ? bound : -1;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    Dispatcher* dispatcher = dispatcher_;
    if (!dispatcher) {
        close(sock);
        return false;
    }
    dispatcher->Adopt(sock);
    return true;
}

}  // namespace cloudsim
