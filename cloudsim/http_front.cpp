#include "cloudsim/http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cloudsim/trimmed.h"

namespace cloudsim {
namespace {

using Clock = std::chrono::steady_clock;

// Connections the library itself takes beyond ours, so that a connection being closed to make
// room never keeps the one it makes room for out.
constexpr unsigned kLibrarySlack = 64;
// A connection's memory beyond its head: the library's read buffer and the reply's head.
constexpr std::size_t kBufferRoom = 8192;

bool IsWord(std::string_view s, std::string_view word) {
    return s.size() == word.size() &&
           std::equal(s.begin(), s.end(), word.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::string AddressText(const sockaddr* addr) {
    char text[INET6_ADDRSTRLEN] = "";
    if (addr && addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text,
                  sizeof text);
    else if (addr && addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text,
                  sizeof text);
    return text;
}

// Where a connection stands; only a connection waiting for its head or body may be closed to
// admit another.
enum class Phase { kWaiting, kBody, kServing, kSending };

struct Tracked {
    int fd = -1;  // our own duplicate of the socket: shut down from any thread, never reused
    std::string peer;
    Phase phase = Phase::kWaiting;
    Clock::time_point since;
    std::size_t bodyBytes = 0;
    std::size_t declared = std::numeric_limits<std::size_t>::max();
    std::size_t served = 0;
    bool dropped = false;  // shut down by us; no longer counted
};

// One request from its head to its reply.
struct Exchange {
    FrontRequest request;
    std::size_t cap = 0;
    bool answered = false;  // a refusal is queued: the rest of the body is never read
    bool tooLarge = false;  // past the cap: the rest is read and dropped, then refused
    std::size_t dropped = 0;
    bool dispatched = false;
    ServiceReply reply;
};

// A reply's bytes and what must live until they are sent.
struct Outgoing {
    std::string body;
    std::shared_ptr<void> holding;
};

MHD_Result Queue(MHD_Connection* connection, int status, const std::string& contentType,
                 std::string body, std::shared_ptr<void> holding, bool close) {
    auto* out = new Outgoing{std::move(body), std::move(holding)};
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        out->body.size(), out->body.data(), [](void* p) { delete static_cast<Outgoing*>(p); }, out);
    if (!response) {
        delete out;
        return MHD_NO;
    }
    if (!contentType.empty())
        MHD_add_response_header(response, "Content-Type", contentType.c_str());
    if (close) MHD_add_response_header(response, "Connection", "close");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued;
}

// Runs each answer on its own thread of a fixed set.
class Workers {
public:
    explicit Workers(std::size_t count) {
        for (std::size_t i = 0; i < std::max<std::size_t>(1, count); ++i)
            threads_.emplace_back([this] { Run(); });
    }
    ~Workers() { Drain(); }

    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                jobs_.push_back(std::move(job));
                ready_.notify_one();
                return;
            }
        }
        job();  // after Drain: the front is closing
    }

    // Runs what is queued, then ends the threads.
    void Drain() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    bool stopping_ = false;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
};

}  // namespace

std::size_t BodyCap(const ServiceOptions& options, const std::string& path) {
    return path == "/upfile.asq" ? options.maxBodyBytes
                                 : std::min(options.maxBodyBytes, options.maxJsonBytes);
}

struct HttpFront::Impl {
    Impl(const ServiceOptions& o, FrontHandler s, RefusalHandler r)
        : options(o),
          limits(o.http),
          serve(std::move(s)),
          refused(std::move(r)),
          workers(o.http.workers) {}

    const ServiceOptions options;
    const HttpLimits limits;
    FrontHandler serve;
    RefusalHandler refused;
    Workers workers;
    MHD_Daemon* daemon = nullptr;
    int listenFd = -1;

    mutable std::mutex mutex;  // guards everything below
    std::unordered_set<Tracked*> tracked;
    std::map<std::string, std::size_t> perAddress;  // counted connections
    std::size_t open = 0;
    bool stopping = false;
    std::condition_variable wake;
    std::thread watcher;

    // Cuts a connection off: the library sees it end and closes it.
    void Drop(Tracked& t, bool reset) {
        if (t.dropped) return;
        t.dropped = true;
        --open;
        if (auto it = perAddress.find(t.peer); it != perAddress.end() && --it->second == 0)
            perAddress.erase(it);
        if (reset) {
            const linger abort{1, 0};
            setsockopt(t.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        shutdown(t.fd, SHUT_RDWR);
    }

    // Whether a new connection from peer may come in, making room when the slots are full.
    bool Admit(const std::string& peer) {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        const auto mine = perAddress.find(peer);
        const bool addressFull =
            mine != perAddress.end() && mine->second >= limits.connectionsPerAddress;
        if (!addressFull && open < limits.maxConnections) return true;
        Tracked* victim = nullptr;
        for (Tracked* t : tracked) {
            if (t->dropped || (t->phase != Phase::kWaiting && t->phase != Phase::kBody)) continue;
            if (addressFull && t->peer != peer) continue;
            if (!victim || t->since < victim->since) victim = t;
        }
        if (!victim) return false;
        Drop(*victim, false);
        return true;
    }

    void Watch() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            wake.wait_for(lock, std::chrono::milliseconds(100));
            const auto now = Clock::now();
            for (Tracked* t : tracked) {
                if (t->dropped) continue;
                const auto elapsed = now - t->since;
                switch (t->phase) {
                    case Phase::kWaiting:
                        if (elapsed > limits.requestTime) Drop(*t, false);
                        break;
                    case Phase::kBody: {
                        if (elapsed <= limits.bodyGrace) break;
                        const double seconds =
                            std::chrono::duration<double>(elapsed - limits.bodyGrace).count();
                        const auto due = std::min<double>(
                            static_cast<double>(t->declared),
                            seconds * static_cast<double>(limits.minBodyBytesPerSecond));
                        if (static_cast<double>(t->bodyBytes) < due) Drop(*t, false);
                        break;
                    }
                    case Phase::kSending:
                        if (elapsed > limits.replyTime) Drop(*t, true);
                        break;
                    case Phase::kServing:
                        break;
                }
            }
        }
    }

    static Tracked* TrackedOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Tracked*>(info->socket_context) : nullptr;
    }

    static MHD_Result Policy(void* cls, const sockaddr* addr, socklen_t) {
        auto* self = static_cast<Impl*>(cls);
        const std::string peer = AddressText(addr);
        if (self->Admit(peer)) return MHD_YES;
        ServiceReply r;
        r.status = 503;
        r.operation = "connect " + peer;
        r.outcome = "refused: connections full";
        self->refused(r);
        return MHD_NO;
    }

    static void Notify(void* cls, MHD_Connection* connection, void** context,
                       MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* t = new Tracked;
            const MHD_ConnectionInfo* fd =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            t->fd = fd ? fcntl(fd->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
            const MHD_ConnectionInfo* addr =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            t->peer = addr ? AddressText(addr->client_addr) : std::string();
            t->since = Clock::now();
            *context = t;
            std::lock_guard lock(self->mutex);
            self->tracked.insert(t);
            ++self->open;
            ++self->perAddress[t->peer];
            return;
        }
        auto* t = static_cast<Tracked*>(*context);
        if (!t) return;
        {
            std::lock_guard lock(self->mutex);
            self->tracked.erase(t);
            if (!t->dropped) {
                t->dropped = true;
                --self->open;
                if (auto it = self->perAddress.find(t->peer);
                    it != self->perAddress.end() && --it->second == 0)
                    self->perAddress.erase(it);
            }
        }
        if (t->fd >= 0) close(t->fd);
        delete t;
        *context = nullptr;
    }

    static void Completed(void* cls, MHD_Connection* connection, void** request,
                          MHD_RequestTerminationCode) {
        auto* self = static_cast<Impl*>(cls);
        delete static_cast<Exchange*>(*request);
        *request = nullptr;
        if (Tracked* t = TrackedOf(connection)) {
            std::lock_guard lock(self->mutex);
            t->phase = Phase::kWaiting;
            t->since = Clock::now();
        }
    }

    MHD_Result Refuse(MHD_Connection* connection, Exchange& x, int status, const char* text,
                      const char* outcome) {
        x.answered = true;
        ServiceReply r;
        r.status = status;
        r.operation = x.request.path;
        r.outcome = outcome;
        refused(r);
        {
            std::lock_guard lock(mutex);
            if (Tracked* t = TrackedOf(connection)) {
                t->phase = Phase::kSending;
                t->since = Clock::now();
            }
        }
        return Queue(connection, status, "text/plain; charset=utf-8", text, nullptr, true);
    }

    // Why the head alone is refused, or null.
    struct HeadCheck {
        std::map<std::string, int> counts;
        std::string transferEncoding, contentEncoding;
        bool malformed = false;
    };
    static bool IsTokenChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    }
    static MHD_Result CountHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto* check = static_cast<HeadCheck*>(cls);
        std::string name(key ? key : "");
        // A field with no name, or a name that is not one, may hide the fields after it from
        // one reader and not from another.
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar) ||
            (value && std::strpbrk(value, "\r\n")))
            check->malformed = true;
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ++check->counts[name];
        if (name == "transfer-encoding") check->transferEncoding = Trimmed(value ? value : "");
        if (name == "content-encoding") check->contentEncoding = Trimmed(value ? value : "");
        return MHD_YES;
    }

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* data,
                             std::size_t* dataSize, void** request) {
        auto* self = static_cast<Impl*>(cls);
        auto* x = static_cast<Exchange*>(*request);
        if (!x) {
            x = new Exchange;
            *request = x;
            return self->Begin(connection, *x, url, method);
        }
        if (x->answered) {
            *dataSize = 0;
            return MHD_YES;
        }
        if (*dataSize > 0) {
            // The library takes a reply only once the body has been read: past the cap, as
            // much again is read and dropped so that the refusal can be sent; beyond that the
            // connection is closed without one.
            if (x->tooLarge || *dataSize > x->cap - x->request.body.size()) {
                if (!x->tooLarge) std::string().swap(x->request.body);
                x->tooLarge = true;
                x->dropped += *dataSize;
                if (x->dropped > x->cap) {
                    ServiceReply r;
                    r.status = 413;
                    r.operation = x->request.path;
                    r.outcome = "refused: body too large, connection closed";
                    self->refused(r);
                    return MHD_NO;
                }
            } else {
                x->request.body.append(data, *dataSize);
            }
            std::lock_guard lock(self->mutex);
            if (Tracked* t = TrackedOf(connection))
                t->bodyBytes = x->request.body.size() + x->dropped;
            *dataSize = 0;
            return MHD_YES;
        }
        if (x->tooLarge)
            return self->Refuse(connection, *x, 413, "请求过大", "refused: body too large");
        if (!x->dispatched) {
            x->dispatched = true;
            {
                std::lock_guard lock(self->mutex);
                if (Tracked* t = TrackedOf(connection)) t->phase = Phase::kServing;
            }
            MHD_suspend_connection(connection);
            self->workers.Post([self, connection, x] {
                x->reply = self->serve(x->request);
                MHD_resume_connection(connection);
            });
            return MHD_YES;
        }
        bool last = false;
        {
            std::lock_guard lock(self->mutex);
            if (Tracked* t = TrackedOf(connection)) {
                t->phase = Phase::kSending;
                t->since = Clock::now();
                last = ++t->served >= self->limits.requestsPerConnection;
            }
        }
        ServiceReply& r = x->reply;
        return Queue(connection, r.status, r.contentType, std::move(r.body), std::move(r.holding),
                     last);
    }

    MHD_Result Begin(MHD_Connection* connection, Exchange& x, const char* url, const char* method) {
        x.request.path = url ? url : "";
        x.cap = BodyCap(options, x.request.path);
        HeadCheck check;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &CountHeader, &check);
        const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type");
        x.request.contentType = type ? type : "";
        std::size_t declared = std::numeric_limits<std::size_t>::max();
        if (const char* length =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length"))
            declared = std::strtoull(length, nullptr, 10);
        {
            std::lock_guard lock(mutex);
            if (Tracked* t = TrackedOf(connection)) {
                x.request.clientAddress = t->peer;
                t->phase = Phase::kBody;
                t->since = Clock::now();
                t->bodyBytes = 0;
                t->declared = declared;
            }
        }
        if (!method || std::strcmp(method, "POST") != 0)
            return Refuse(connection, x, 405, "只接受POST请求", "refused: method");
        // Given twice, or chunked mixed with another coding or a length, the body is
        // ambiguous (other readers may take another one): refused before a byte is read.
        bool ambiguous = false;
        for (const char* name :
             {"content-type", "content-length", "content-encoding", "transfer-encoding"})
            ambiguous = ambiguous || check.counts[name] > 1;
        if (check.counts["transfer-encoding"] > 0)
            ambiguous = ambiguous || check.counts["content-length"] > 0 ||
                        !IsWord(check.transferEncoding, "chunked");
        if (ambiguous || check.malformed)
            return Refuse(connection, x, 400, "请求格式不正确", "refused: ambiguous framing");
        if (!check.contentEncoding.empty() && !IsWord(check.contentEncoding, "identity"))
            return Refuse(connection, x, 415, "不支持压缩的请求", "refused: compressed body");
        if (declared != std::numeric_limits<std::size_t>::max() && declared > x.cap)
            return Refuse(connection, x, 413, "请求过大", "refused: body too large");
        return MHD_YES;
    }

    void Start(unsigned flags, int fd) {
        const unsigned timeout = static_cast<unsigned>(std::max<long long>(
            1, std::chrono::ceil<std::chrono::seconds>(limits.idleTime).count()));
        daemon = MHD_start_daemon(
            flags | MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, &Policy, this,
            &Access, this, MHD_OPTION_THREAD_POOL_SIZE,
            static_cast<unsigned>(std::max<std::size_t>(1, limits.eventThreads)),
            MHD_OPTION_CONNECTION_LIMIT,
            static_cast<unsigned>(limits.maxConnections + kLibrarySlack),
            MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            static_cast<unsigned>(limits.connectionsPerAddress + kLibrarySlack),
            MHD_OPTION_CONNECTION_TIMEOUT, timeout, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
            limits.maxHeadBytes + kBufferRoom, MHD_OPTION_NOTIFY_CONNECTION, &Notify, this,
            MHD_OPTION_NOTIFY_COMPLETED, &Completed, this, MHD_OPTION_STRICT_FOR_CLIENT, 1,
            fd >= 0 ? MHD_OPTION_LISTEN_SOCKET : MHD_OPTION_END, fd, MHD_OPTION_END);
        if (!daemon) throw std::runtime_error("the HTTP library did not start");
        watcher = std::thread([this] { Watch(); });
    }
};

HttpFront::HttpFront(const ServiceOptions& options, FrontHandler serve, RefusalHandler refused)
    : impl_(std::make_unique<Impl>(options, std::move(serve), std::move(refused))) {}

HttpFront::~HttpFront() {
    Stop();
}

int HttpFront::Listen(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const std::string where = host + ":" + std::to_string(port);
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + host);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(errno));
    // Only lets a restart take the address over from connections still closing; a listener
    // holds it alone (no SO_REUSEPORT).
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd, static_cast<int>(impl_->limits.listenBacklog)) != 0) {
        const int error = errno;
        close(fd);
        if (error == EADDRINUSE) throw AddressInUse("地址 " + where + " 已被占用");
        throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(error));
    }
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    try {
        impl_->Start(0, fd);
    } catch (...) {
        close(fd);
        throw;
    }
    impl_->listenFd = fd;
    return ntohs(a.sin_port);
}

void HttpFront::StartUnbound() {
    impl_->Start(MHD_USE_NO_LISTEN_SOCKET, -1);
}

bool HttpFront::Adopt(int fd, const std::string& clientAddress) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, clientAddress.c_str(), &a.sin_addr);
    if (!impl_->daemon || !impl_->Admit(clientAddress)) {
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return MHD_add_connection(impl_->daemon, fd, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           MHD_YES;
}

std::size_t HttpFront::OpenConnections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

void HttpFront::Stop() {
    if (!impl_ || !impl_->daemon) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->watcher.joinable()) impl_->watcher.join();
    // No new connection; the answers under way finish and resume their connections, which
    // the library must not hold suspended when it stops.
    const int listenFd = MHD_quiesce_daemon(impl_->daemon);
    impl_->workers.Drain();
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
    if (listenFd >= 0) close(listenFd);
}

}  // namespace cloudsim
