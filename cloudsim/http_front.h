#pragma once

// What a request passes on a service host before the service sees its body: compressed bodies
// and multipart parsing refused or kept from the HTTP library, ranges dropped, and the body read
// whole, whatever its transfer encoding, up to the body cap.

#include <httplib.h>

#include <functional>
#include <string>

#include "cloudsim/cloud_service.h"

namespace cloudsim {

// Answers a request whose body was read whole.
using BodyHandler =
    std::function<void(const httplib::Request&, httplib::Response&, const std::string& body)>;
// Told of a request refused for its body (reply: status, operation, outcome).
using RefusalHandler = std::function<void(const ServiceReply& reply)>;

void SetUpHttpFront(httplib::Server& server, const ServiceOptions& options, BodyHandler serve,
                    RefusalHandler refused);

}  // namespace cloudsim
