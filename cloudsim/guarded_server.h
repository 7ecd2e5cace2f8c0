#pragma once

// An HTTP server whose connections are bounded and whose workers are shared fairly: one
// thread watches every open connection and gathers each request's head (and a small body)
// itself, so that idle keep-alive connections and clients dripping bytes hold no worker; a
// worker takes a connection only for a request that has arrived, and hands it back to the
// watcher once answered. A reply the socket does not take at once is sent by the watcher too,
// within HttpLimits::replyTime, so that a client reading slowly holds no worker either. The
// library's own request handling parses and answers, fed by a socket stream that limits the request
// head and the time a request may take to arrive. (The library version at hand has no header-count
// or whole-request limit of its own.)

#include <httplib.h>

#include <atomic>
#include <memory>

#include "cloudsim/http_limits.h"

namespace cloudsim {

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(const HttpLimits& limits);
    ~GuardedServer() override;

    // bind_to_port with a listen queue for a burst of clients: the library's is 5 connections,
    // and connects beyond it are dropped and only retried a second later. Port 0 takes any
    // free port. Returns the port, or -1.
    int Bind(const std::string& host, int port);

    // For a handler: keeps holding until the reply it is writing has been sent or dropped
    // (outside a guarded server's worker, holding is let go at once).
    static void KeepUntilSent(std::shared_ptr<void> holding);

private:
    class Dispatcher;
    class HandOver;

    bool process_and_close_socket(socket_t sock) override;

    HttpLimits limits_;
    std::atomic<Dispatcher*> dispatcher_{nullptr};
};

}  // namespace cloudsim
