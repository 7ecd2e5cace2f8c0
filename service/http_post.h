#pragma once

// One HTTP POST with its own libcurl handle: nothing is shared or reused between calls.

#include <string>
#include <string_view>
#include <vector>

namespace service {

struct HttpPostOptions {
    long connectTimeoutMs = 10000;
    // The transfer is abandoned when no byte moves for this long (0: never).
    long stallTimeoutSec = 60;
    // Extra request headers, "Name: value". Nothing else is added: no content type, no
    // "Expect: 100-continue".
    std::vector<std::string> headers;
};

struct HttpPostResult {
    bool ok = false;  // a response arrived, whatever its status
    long status = 0;
    std::string body;
    std::string contentType;
    std::string error;  // the transport error's message when !ok
};

HttpPostResult HttpPost(const std::string& url, std::string_view body,
                        const HttpPostOptions& options);

}  // namespace service
