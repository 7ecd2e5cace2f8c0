#include "service/http_post.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "platform/codepage.h"
#include "service/cancel.h"
#include "service/settings.h"
#include "service/text.h"
#include "service/transfer_error.h"
#include "service/unanswered.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace service {
namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Pieces an undeclared body arrives in; gathered once it is whole. A growing string would
// double its allocation, and the old one is held while it copies: twice the cap for a reply
// that ends just under it.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

struct BodySink {
    std::string* body = nullptr;
    std::int64_t limit = 0;
    CURL* handle = nullptr;
    bool overLimit = false;
    bool started = false;
    std::int64_t total = 0;
    std::vector<std::string> pieces;

    // The whole body in *body, each piece freed as soon as it is copied.
    void Gather() {
        if (pieces.empty()) return;
        body->reserve(static_cast<std::size_t>(total));
        for (std::string& piece : pieces) {
            body->append(piece);
            std::string().swap(piece);
        }
        pieces.clear();
    }
};

// Refuses the byte that would pass the limit, so an endless reply never piles up, and never
// holds more than the limit (plus one piece) while it reads.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    if (static_cast<std::int64_t>(n) > sink->limit - sink->total) {
        sink->overLimit = true;
        return 0;
    }
    if (!sink->started) {
        sink->started = true;
        curl_off_t declared = -1;
        curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (declared > 0 && declared <= sink->limit)
            sink->body->reserve(static_cast<std::size_t>(declared));
    }
    sink->total += static_cast<std::int64_t>(n);
    if (sink->pieces.empty() && sink->body->size() + n <= sink->body->capacity()) {
        sink->body->append(data, n);
        return n;
    }
    if (sink->pieces.empty() || sink->pieces.back().size() + n > sink->pieces.back().capacity()) {
        sink->pieces.emplace_back();
        sink->pieces.back().reserve(std::max(kPieceBytes, n));
    }
    sink->pieces.back().append(data, n);
    return n;
}

using Clock = std::chrono::steady_clock;

// How often a waiting transfer looks at the cancel flag and its own limits.
constexpr long kPollMs = 100;

struct Connection {
    bool made = false;
    Clock::time_point lastMove;
    curl_off_t moved = 0;  // bytes sent and received so far, headers included
};

int OnConnected(void* user, char*, char*, int, int) {
    auto* c = static_cast<Connection*>(user);
    c->made = true;
    c->lastMove = Clock::now();
    return CURL_PREREQFUNC_OK;
}

curl_off_t BytesMoved(CURL* h) {
    curl_off_t up = 0, down = 0;
    long headers = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &headers);
    return up + down + headers;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string DeclaredCharset(const std::string& contentType) {
    std::string lower;
    for (char c : contentType)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = contentType.substr(at + 8);
    auto end = value.find(';');
    if (end != std::string::npos) value.resize(end);
    value = Trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

HttpPostResult HttpPost(const std::string& url, std::string_view body,
                        const HttpPostOptions& options) {
    GlobalInit();
    HttpPostResult result;
    TransferError failure;
    failure.url = url;
    Connection connection;
    auto fail = [&result, &failure, &connection](TransferFailure kind) {
        failure.kind = kind;
        result.cancelled = kind == TransferFailure::kCancelled;
        // Once connected the request is on its way: the server may act on it without us
        // hearing back.
        if (connection.made) {
            result.unanswered = true;
            NoteUnanswered();
        }
        result.error = TransferErrorText(failure);
        result.body.clear();
        return result;
    };
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!curl || !multi) {
        failure.detail = "cannot create a libcurl handle";
        return fail(TransferFailure::kOther);
    }
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    auto addHeader = [&headers](const std::string& h) {
        headers.reset(curl_slist_append(headers.release(), h.c_str()));
    };
    bool hasContentType = false;
    for (const auto& h : options.headers) {
        addHeader(h);
        if (h.rfind("Content-Type:", 0) == 0) hasContentType = true;
    }
    if (!hasContentType) addHeader("Content-Type:");
    // The services are sent only the headers they name: none of libcurl's own.
    addHeader("Expect:");
    addHeader("Accept:");

    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A cancel during a slow name lookup must not wait for the resolver thread.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // The only limit libcurl keeps itself: its time-out code then means "no connection".
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &connection);
    BodySink sink;
    sink.body = &result.body;
    sink.limit = options.maxBodyBytes;
    sink.handle = h;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // A declared Content-Length over the limit is refused before any of the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    long idleMs = 0;
    TransferFailure idleFailure = TransferFailure::kNoAnswer;
    if (options.responseTimeoutMs > 0) idleMs = options.responseTimeoutMs;
    if (options.stallTimeoutSec > 0 && (idleMs == 0 || options.stallTimeoutSec * 1000 < idleMs)) {
        idleMs = options.stallTimeoutSec * 1000;
        idleFailure = TransferFailure::kNoData;
    }
    const auto start = Clock::now();

    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
        failure.detail = "cannot start the transfer";
        return fail(TransferFailure::kOther);
    }
    // Taken off before the handles go, whichever way the loop ends.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), h};

    for (;;) {
        if (CancelRequested()) return fail(TransferFailure::kCancelled);
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            failure.detail = curl_multi_strerror(mc);
            return fail(TransferFailure::kOther);
        }
        if (running == 0) break;

        const auto now = Clock::now();
        if (connection.made) {
            const curl_off_t moved = BytesMoved(h);
            if (moved != connection.moved) {
                connection.moved = moved;
                connection.lastMove = now;
            }
            if (idleMs > 0 && now - connection.lastMove >= std::chrono::milliseconds(idleMs)) {
                failure.timeoutMs = idleMs;
                return fail(idleFailure);
            }
        }
        if (options.totalTimeoutMs > 0 &&
            now - start >= std::chrono::milliseconds(options.totalTimeoutMs)) {
            failure.timeoutMs = options.totalTimeoutMs;
            return fail(TransferFailure::kDeadline);
        }
        mc = curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
        if (mc != CURLM_OK) {
            failure.detail = curl_multi_strerror(mc);
            return fail(TransferFailure::kOther);
        }
    }

    CURLcode rc = CURLE_OK;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
    }
    if (sink.overLimit || rc == CURLE_FILESIZE_EXCEEDED) {
        failure.limitBytes = options.maxBodyBytes;
        return fail(TransferFailure::kTooLarge);
    }
    if (rc != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
        failure.osErrno = static_cast<int>(osErrno);
        failure.timeoutMs = options.connectTimeoutMs;
        failure.detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        return fail(FailureOfCurlCode(rc));
    }
    sink.Gather();
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    char* contentType = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
    if (contentType) result.contentType = contentType;
    result.ok = true;
    return result;
}

HttpPostOptions BulkTransferOptions() {
    HttpPostOptions options;
    options.connectTimeoutMs = 10000;
    options.responseTimeoutMs = 0;
    options.stallTimeoutSec = 60;
    options.totalTimeoutMs = static_cast<long>(Settings().bulkTimeoutSec) * 1000;
    options.maxBodyBytes = Settings().maxReplyBytes;
    return options;
}

std::string ResponseText(const std::string& body, const std::string& contentType) {
    if (IsValidUtf8(body)) return body;
    std::string text;
    std::string charset = DeclaredCharset(contentType);
    if (!charset.empty() && platform::DecodeCharset(body, charset, text)) return text;
    return platform::DecodeCodePage(body, platform::SystemAnsiCodePage());
}

bool IsSuccessStatus(long status) {
    return status >= 200 && status <= 299;
}

std::string StatusFailureText(long status, const std::string& text) {
    // A service's refusal is an envelope; its message says more than the envelope around it.
    std::string said = Trim(text);
    const nlohmann::json parsed = nlohmann::json::parse(said, nullptr, false);
    if (parsed.is_object()) {
        for (const char* key : {"msg", "message"}) {
            auto it = parsed.find(key);
            if (it != parsed.end() && it->is_string() && !Trim(it->get<std::string>()).empty()) {
                said = Trim(it->get<std::string>());
                break;
            }
        }
    }
    std::string line = "服务器答复 HTTP " + std::to_string(status);
    if (said.empty()) return line;
    return line + "：" + ShortenedText(said, kStatusTextChars);
}

std::string ShortenedText(const std::string& text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == maxChars) return text.substr(0, i) + "…";
        ++chars;
    }
    return text;
}

std::string RefusalText(const HttpPostResult& reply) {
    const bool text = reply.contentType.rfind("text/", 0) == 0 ||
                      reply.contentType.find("json") != std::string::npos ||
                      IsValidUtf8(reply.body);
    if (!text || reply.body.find('\0') != std::string::npos) return {};
    return Trim(ResponseText(reply.body, reply.contentType));
}

bool PostForText(const std::string& url, std::string_view body, const HttpPostOptions& options,
                 std::string& reply) {
    try {
        HttpPostResult r = HttpPost(url, body, options);
        if (!r.ok) {
            reply = r.error;
            return false;
        }
        if (!IsSuccessStatus(r.status)) {
            reply = StatusFailureText(r.status, RefusalText(r));
            return false;
        }
        reply = Trim(ResponseText(r.body, r.contentType));
        return true;
    } catch (const std::exception& e) {
        reply = e.what();
        return false;
    }
}

}  // namespace service
