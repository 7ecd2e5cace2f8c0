// Feeds requests to the reference cloud's HTTP intake as a worker reads them: through the
// guarded stream over a socket pair (part already gathered, the rest on the socket, then the
// client's end closed) into the HTTP library's request reading and the service's front: the
// pre-routing checks and the capped body reader, in front of a handler that records the body.
// The first byte picks the form, the second how much arrives already gathered:
//   raw:   the rest is the request as sent.
//   built: "path\nheader lines\n\nbody": a POST of that body with a Content-Length or chunked
//          (in chunks of a size the third byte picks); the headers are the input's but for
//          Content-Length and Transfer-Encoding.
// A built request reaches the handler with exactly its body, or is refused with a 4xx (or no
// reply at all); a plain one within the limits always reaches it. A head over its limit or a
// body over the cap never reaches the handler, and no request is answered 5xx.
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

#include "cloudsim/cloud_service.h"
#include "cloudsim/guarded_server.h"
#include "cloudsim/guarded_stream.h"
#include "cloudsim/http_front.h"

namespace {

// Names the failed condition before aborting, so a crash says which expectation broke.
void Fail(const char* condition, int line) {
    std::fprintf(stderr, "fuzz_cloud_http.cpp:%d: check failed: %s\n", line, condition);
    std::abort();
}

#define Check(condition) ((condition) ? void() : Fail(#condition, __LINE__))

constexpr std::size_t kMaxHead = 2048;
constexpr std::size_t kMaxBody = 4096;

// The worker's entry into the library's request handling.
class Intake : public cloudsim::GuardedServer {
public:
    using GuardedServer::GuardedServer;
    using httplib::Server::process_request;
};

struct Fixture {
    cloudsim::ServiceOptions options;
    Intake* server = nullptr;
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
    bool plain = false;  // no header of the input's, a plain path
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

// Writes all of bytes without waiting; false when the socket would not take them.
bool Send(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReceiveAll(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixture = new Fixture;
    fixture->options.http.maxHeadBytes = kMaxHead;
    fixture->options.http.ioTime = std::chrono::milliseconds(200);
    fixture->options.maxBodyBytes = kMaxBody;
    fixture->server = new Intake(fixture->options.http);
    cloudsim::SetUpHttpFront(
        *fixture->server, fixture->options,
        [](const httplib::Request&, httplib::Response& res, const std::string& body) {
            fixture->called = true;
            fixture->body = body;
            res.status = 200;
            res.set_content("ok", "text/plain");
        },
        [](const cloudsim::ServiceReply& reply) {
            Check(reply.status >= 400 && reply.status < 500);
        });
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
    const std::size_t gathered = request.size() * data[1] / 255;

    int fds[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    const bool sent = Send(fds[0], request.substr(gathered));
    shutdown(fds[0], SHUT_WR);
    fixture->called = false;
    fixture->body.clear();
    std::string reply;
    if (sent) {
        cloudsim::GuardedStream stream(
            fds[1], fixture->options.http, request.substr(0, gathered),
            cloudsim::GuardedStream::Clock::now() + std::chrono::milliseconds(500));
        bool closed = false;
        fixture->server->process_request(stream, true, closed, nullptr);
        reply = ReceiveAll(fds[0]) + stream.TakeUnsent();
    }
    close(fds[0]);
    close(fds[1]);
    if (!sent) return 0;

    const int status = Status(reply);
    Check(status < 500);
    if (fixture->called) {
        Check(status == 200);
        Check(fixture->body.size() <= kMaxBody);
    }
    if (raw) return 0;
    if (fixture->called) {
        Check(fixture->body == built.body);
    } else {
        Check(status == 0 || (status >= 400 && status < 500));
    }
    if (built.headBytes > kMaxHead || built.body.size() > kMaxBody)
        Check(!fixture->called);
    else if (built.plain)
        Check(fixture->called);
    return 0;
}
