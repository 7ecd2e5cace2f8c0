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

private:
    bool process_and_close_socket(socket_t sock) override;

    HttpLimits limits_;
};

}  // namespace cloudsim
