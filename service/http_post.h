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

// For the data-set fetch and the upload, which the services give no time-outs: 10 s to
// connect, and a transfer abandoned after 60 s without a byte, so that a dead or stalled
// server cannot freeze the tool.
HttpPostOptions BulkTransferOptions();

// A response body as text: UTF-8 when it is, else in the charset the response declares,
// else in the system ANSI code page.
std::string ResponseText(const std::string& body, const std::string& contentType);

// Posts body and hands back the trimmed response text whatever the status; false with reply
// = the transport error's message. Never throws.
bool PostForText(const std::string& url, std::string_view body, const HttpPostOptions& options,
                 std::string& reply);

}  // namespace service
