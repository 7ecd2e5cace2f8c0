#pragma once

// One HTTP POST with its own libcurl handle: nothing is shared or reused between calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// A reply body is never held beyond this: the same bound as an inflated data packet (the
// default of ServiceSettings::maxReplyBytes, which the requests below use).
inline constexpr std::int64_t kMaxReplyBytes = std::int64_t{1} << 30;

struct HttpPostOptions {
    long connectTimeoutMs = 10000;
    // Once connected, the request fails when no byte arrives or leaves for this long: the
    // service gave no answer (0: never).
    long responseTimeoutMs = 0;
    // The same watch for bulk transfers, reported as a stalled transfer (0: never). When both
    // are set the shorter one counts.
    long stallTimeoutSec = 60;
    // The whole request, connection included (0: no limit).
    long totalTimeoutMs = 0;
    // The request fails as soon as the reply body would pass this (or declares a larger size).
    std::int64_t maxBodyBytes = kMaxReplyBytes;
    // Extra request headers, "Name: value". Nothing else is added: no content type, no
    // "Expect: 100-continue".
    std::vector<std::string> headers;
};

struct HttpPostResult {
    bool ok = false;  // a response arrived, whatever its status
    long status = 0;
    std::string body;
    std::string contentType;
    // When !ok: one sentence naming the server and the cause (see transfer_error.h).
    std::string error;
    bool cancelled = false;  // given up because CancelRequested() (cancel.h) turned true
    // Failed after the request went out: the server may have acted on it (see unanswered.h).
    bool unanswered = false;
};

// Runs on the calling thread, which it gives back within about 0.1 s of a cancel request.
HttpPostResult HttpPost(const std::string& url, std::string_view body,
                        const HttpPostOptions& options);

// For the data-set fetch and the upload: 10 s to connect, 60 s without a byte, and the
// BulkTimeoutSec setting (10 minutes by default) in all.
HttpPostOptions BulkTransferOptions();

// A response body as text: UTF-8 when it is, else in the charset the response declares,
// else in the system ANSI code page.
std::string ResponseText(const std::string& body, const std::string& contentType);

// Posts body and hands back the trimmed response text of a 2xx reply; false with reply =
// HttpPostResult::error, or StatusFailureText for any other status. Never throws.
bool PostForText(const std::string& url, std::string_view body, const HttpPostOptions& options,
                 std::string& reply);

// A reply that succeeded: a 2xx status (libcurl follows no redirect, so a 302 is a failure).
bool IsSuccessStatus(long status);

// How much of a refusal's text is quoted.
inline constexpr std::size_t kStatusTextChars = 200;

// "服务器答复 HTTP 400：" and what the server said: the "msg" of an envelope it answered
// with, else its text, at most kStatusTextChars characters of it.
std::string StatusFailureText(long status, const std::string& text);

// A refusal's body as text, or "" when it is not text (a packet, a compressed stream).
std::string RefusalText(const HttpPostResult& reply);

// The first maxChars characters of UTF-8 text, with "…" when there were more.
std::string ShortenedText(const std::string& text, std::size_t maxChars);

}  // namespace service
