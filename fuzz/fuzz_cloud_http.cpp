// Feeds raw bytes to the reference cloud's HTTP front as a client would send them: over a
// socket pair handed to the front as an accepted connection, the client's end then closed for
// writing, in front of a handler that records the body. The first byte picks the form:
//   raw:   the rest is the request as sent.
//   built: "path\nheader lines\n\nbody": a POST of that body with a Content-Length or chunked
//          (in chunks of a size the third byte picks); the headers are the input's but for
//          Content-Length and Transfer-Encoding.
// The connection always ends, within a bound (never a hang). A built request reaches the
// handler with exactly its body, or is refused with a 4xx (or no reply at all); a plain one
// within the limits always reaches it. A head past the connection's memory or a body over the
// cap never reaches the handler, and no request is answered 5xx.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <poll.h>
#include "cloudsim/cloud_service.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "cloudsim/http_front.h"

namespace {

// Names the failed condition before aborting, so a crash says which expectation broke.
void Fail(const char* condition, int line) {
    std::fprintf(stderr, "fuzz_cloud_http.cpp:%d: check failed: %s\n", line, condition);
    std::abort();
}

#define Check(condition) ((condition) ? void() : Fail(#condition, __LINE__))

constexpr std::size_t kMaxHead = 2048;
// What of a connection's memory a head may take at most, beyond the head limit.
constexpr std::size_t kHeadRoom = 8192;
constexpr std::size_t kMaxBody = 4096;

struct Fixture {
    cloudsim::ServiceOptions options;
    std::unique_ptr<cloudsim::HttpFront> front;
    std::mutex mutex;  // the handler runs on a worker of the front
    bool called = false;
    std::string body;
};

Fixture* fixture = nullptr;

std::string Lower(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Built {
    std::string request;
    std::size_t headBytes = 0;
    std::string body;
    bool plain = false;     // no header of the input's, a plain path
    bool nameless = false;  // a header line with no field name
};

Built Build(std::uint8_t form, std::uint8_t chunkByte, std::string_view rest) {
    Built b;
    const std::size_t eol = rest.find('\n');
    std::string path = "/";
    for (char c : rest.substr(0, eol))
        if (static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7F) path += c;
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    const std::size_t blank = rest.find("\n\n");
    const std::string_view lines = rest.substr(0, blank);
    b.body = blank == std::string_view::npos ? std::string() : std::string(rest.substr(blank + 2));
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: cloud\r\n";
    std::size_t kept = 0;
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t end = lines.find('\n', at);
        if (end == std::string_view::npos) end = lines.size();
        const std::string_view line = lines.substr(at, end - at);
        at = end + 1;
        const std::string name = Lower(line.substr(0, line.find(':')));
        if (line.empty() || name == "content-length" || name == "transfer-encoding") continue;
        head.append(line);
        head += "\r\n";
        b.nameless = b.nameless || line.front() == ':';
        ++kept;
    }
    bool simplePath = true;
    for (char c : path)
        simplePath = simplePath && (std::isalnum(static_cast<unsigned char>(c)) || c == '/' ||
                                    c == '.' || c == '_');
    b.plain = kept == 0 && simplePath;
    const bool chunked = form % 3 == 2;
    if (chunked) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        std::string encoded;
        const std::size_t size = 1 + chunkByte % 97;
        for (std::size_t at = 0; at < b.body.size(); at += size) {
            const std::size_t n = std::min(size, b.body.size() - at);
            char line[32];
            std::snprintf(line, sizeof line, "%zx\r\n", n);
            encoded += line;
            encoded.append(b.body, at, n);
            encoded += "\r\n";
        }
        encoded += "0\r\n\r\n";
        b.request = head + encoded;
    } else {
        head += "Content-Length: " + std::to_string(b.body.size()) + "\r\n\r\n";
        b.request = head + b.body;
    }
    b.headBytes = head.size();
    return b;
}

// The final status of what the server wrote (interim 100 replies skipped), 0 for none.
int Status(const std::string& reply) {
    std::size_t at = 0;
    for (;;) {
        if (reply.compare(at, 9, "HTTP/1.1 ") != 0 || reply.size() < at + 12) return 0;
        const int status = std::atoi(reply.substr(at + 9, 3).c_str());
        if (status != 100) return status;
        const std::size_t next = reply.find("\r\n\r\n", at);
        if (next == std::string::npos) return 0;
        at = next + 4;
    }
}

// Everything the front writes until it closes the connection; false when it did not close
// it in time.
bool ReceiveAll(int fd, std::string& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixture = new Fixture;
    fixture->options.http.maxHeadBytes = kMaxHead;
    fixture->options.http.idleTime = std::chrono::milliseconds(1000);
    fixture->options.http.requestTime = std::chrono::milliseconds(1000);
    fixture->options.http.workers = 1;
    fixture->options.http.eventThreads = 1;
    fixture->options.maxBodyBytes = kMaxBody;
    fixture->options.maxJsonBytes = kMaxBody;
    fixture->front = std::make_unique<cloudsim::HttpFront>(
        fixture->options,
        [](cloudsim::FrontRequest& request) {
            std::lock_guard lock(fixture->mutex);
            fixture->called = true;
            fixture->body = request.body;
            cloudsim::ServiceReply reply;
            reply.contentType = "text/plain";
            reply.body = "ok";
            return reply;
        },
        [](const cloudsim::ServiceReply& reply) {
            Check(reply.status >= 400 && reply.status < 500);
        });
    fixture->front->StartUnbound();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > (1u << 14)) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    const bool raw = data[0] % 3 == 0;
    Built built;
    if (raw)
        built.request = rest;
    else
        built = Build(data[0], data[2], rest);
    const std::string& request = built.request;

    int fds[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    {
        std::lock_guard lock(fixture->mutex);
        fixture->called = false;
        fixture->body.clear();
    }
    // Small enough for the socket's buffer: the whole request is there before the front reads.
    const ssize_t sent = send(fds[0], request.data(), request.size(), MSG_NOSIGNAL);
    shutdown(fds[0], SHUT_WR);
    Check(fixture->front->Adopt(fds[1], "127.0.0.1"));
    std::string reply;
    Check(ReceiveAll(fds[0], reply));
    close(fds[0]);
    if (sent != static_cast<ssize_t>(request.size())) return 0;

    bool called;
    std::string body;
    {
        std::lock_guard lock(fixture->mutex);
        called = fixture->called;
        body = fixture->body;
    }
    const int status = Status(reply);
    Check(status < 500);
    if (called) {
        Check(status == 200);
        Check(body.size() <= kMaxBody);
    }
    if (raw) return 0;
    if (called) {
        // libmicrohttpd ends a head at a field with no name; what follows is refused as a
        // request of its own, and the connection closed.
        Check(body == built.body || (built.nameless && body.empty()));
    } else {
        Check(status == 0 || (status >= 400 && status < 500));
    }
    if (built.headBytes > kMaxHead + kHeadRoom || built.body.size() > kMaxBody)
        Check(!called);
    else if (built.plain)
        Check(called);
    return 0;
}
