#pragma once

// An HTTP server whose connections are bounded: the library's own request handling, fed by a
// socket stream that limits the request head, the time a request may take to arrive, and the
// time a connection may sit idle. (The library version at hand has no header-count or
// whole-request limit of its own.)

#include <httplib.h>

#include "cloudsim/http_limits.h"

namespace cloudsim {

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(const HttpLimits& limits);

    // bind_to_port with a listen queue for a burst of clients: the library's is 5 connections,
    // and connects beyond it are dropped and only retried a second later. Port 0 takes any
    // free port. Returns the port, or -1.
    int Bind(const std::string& host, int port);

private:
    bool process_and_close_socket(socket_t sock) override;

    HttpLimits limits_;
};

}  // namespace cloudsim
