#pragma once

// An HTTP server on 127.0.0.1 with an ephemeral port, run on its own thread for the length of
// a test. It records every request and answers with the handler the test sets, one connection
// at a time.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string Header(const std::string& name) const;  // "" when absent
};

struct TestResponse {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    // Keep the connection open without a word until the client leaves or the server goes.
    bool silent = false;
    // Drop the connection with a reset (RST) instead of answering.
    bool reset = false;
    // Send the body in this many pieces with pauseMs between them (1: all at once).
    int pieces = 1;
    int pauseMs = 0;
    // Send the body over and over until the client leaves (no Content-Length).
    bool endless = false;
    // Declare this Content-Length instead of the body's size (-1: the body's size).
    long long declaredLength = -1;

    static TestResponse Silent() {
        TestResponse r;
        r.silent = true;
        return r;
    }
    static TestResponse Reset() {
        TestResponse r;
        r.reset = true;
        return r;
    }
};

class HttpTestServer {
public:
    using Handler = std::function<TestResponse(const RecordedRequest&)>;

    HttpTestServer();
    // On a given loopback address and port (the port the service addresses use); throws
    // std::runtime_error when it cannot listen there.
    HttpTestServer(const std::string& host, int port);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    void SetHandler(Handler handler);
    // "http://127.0.0.1:PORT" + path
    std::string Url(const std::string& path = "/") const;
    int Port() const { return port_; }
    std::vector<RecordedRequest> Requests() const;
    RecordedRequest LastRequest() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
};

// A local port whose listen queue is full: connection attempts to it time out.
class UnansweringPort {
public:
    UnansweringPort();
    ~UnansweringPort();
    UnansweringPort(const UnansweringPort&) = delete;
    UnansweringPort& operator=(const UnansweringPort&) = delete;

    std::string Url() const;  // "http://127.0.0.1:PORT/"
    int Port() const { return port_; }

private:
    int listenFd_ = -1;
    int fillerFd_ = -1;
    int port_ = 0;
};

// An address on which nothing listens (a port just closed again).
std::string UnusedLocalUrl();

}  // namespace qv::test
