#include "service/http_post.h"

#include <curl/curl.h>

#include "platform/codepage.h"
#include "service/text.h"

#include <memory>
#include <mutex>

namespace service {
namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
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
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = "cannot create an HTTP client";
        return result;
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
    addHeader("Expect:");

    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    if (options.stallTimeoutSec > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stallTimeoutSec);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        result.body.clear();
        return result;
    }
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
    options.stallTimeoutSec = 60;
    return options;
}

std::string ResponseText(const std::string& body, const std::string& contentType) {
    if (IsValidUtf8(body)) return body;
    std::string text;
    std::string charset = DeclaredCharset(contentType);
    if (!charset.empty() && platform::DecodeCharset(body, charset, text)) return text;
    return platform::DecodeCodePage(body, platform::SystemAnsiCodePage());
}

bool PostForText(const std::string& url, std::string_view body, const HttpPostOptions& options,
                 std::string& reply) {
    try {
        HttpPostResult r = HttpPost(url, body, options);
        if (!r.ok) {
            reply = r.error;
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
