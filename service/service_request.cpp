/*
 * Builds the service envelope and posts it over HTTP with fixed timeouts. PostServiceRequest trims
 * and checks its arguments, then wraps the inner JSON with BuildEnvelope, stamping the local time
 * from NowText. It sends the result through HttpPostText, which passes it to PostForText with the
 * reply size bound taken from Settings. Argument problems and exceptions both come back as false,
 * with a text in reply.
 */
#include "service/service_request.h"

#include <ctime>

#include "service/http_post.h"
#include "service/json_text.h"
#include "service/settings.h"
#include "service/text.h"

namespace service {
bool HttpPostText(const std::string& url, const std::string& body, std::string& reply,
                  bool /*asynchronous*/) {
    HttpPostOptions options;
    options.connectTimeoutMs = 10000;
    options.responseTimeoutMs = 10000;
    options.stallTimeoutSec = 0;
    options.totalTimeoutMs = 30000;
    // Read on each call, so a later ApplySettings changes the bound for the next post.
    options.maxBodyBytes = Settings().maxReplyBytes;
    return PostForText(url, body, options, reply);
}

std::string NowText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a caller-owned tm rather than a shared static one.
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

std::string BuildEnvelope(const std::string& phoneNo, const std::string& userId,
                          const std::string& jsonStr, const std::string& methodName,
                          const std::string& tFrom, const std::string& postTime) {
    // The inner JSON is Base64-encoded into JSON_STR, so it travels as a single opaque string
    // member of the ASCII-escaped envelope.
    return JsonObjectWriter(JsonEscape::kAscii)
        .Add("PHONE_NO", phoneNo)
        .Add("USER_ID", userId)
        .Add("JSON_STR", Base64Encode(jsonStr))
        .Add("METHOD_NAME", methodName)
        .Add("T_FROM", tFrom)
        .Add("POST_TIME", postTime)
        .Text();
}

bool PostServiceRequest(const std::string& phoneNo, const std::string& userId,
                        const std::string& jsonStr, const std::string& methodName,
                        const std::string& sUrl, const std::string& tFrom, std::string& reply,
                        bool asynchronous) {
    // Cleared first so no earlier text survives into any return.
    reply.clear();
    try {
        const std::string phone = Trim(phoneNo);
        const std::string user = Trim(userId);
        const std::string json = Trim(jsonStr);
        const std::string method = Trim(methodName);
        const std::string url = Trim(sUrl);
        const std::string from = Trim(tFrom);
        // The first failing check wins, in argument order; the JSON syntax test runs only once
        // every value is non-empty.
        const char* problem = phone.empty()       ? "参数phoneNo不能为空"
                              : user.empty()      ? "参数userId不能为空"
                              : json.empty()      ? "参数jsonStr不能为空"
                              : method.empty()    ? "参数methodName不能为空"
                              : url.empty()       ? "参数sUrl不能为空"
                              : from.empty()      ? "参数tFrom不能为空"
                              : !IsJsonText(json) ? "参数jsonStr不是正确的JSON格式"
                                                  : nullptr;
        if (problem) {
            reply = problem;
            return false;
        }
        // The envelope gets the trimmed values, not the arguments as passed.
        return HttpPostText(url, BuildEnvelope(phone, user, json, method, from, NowText()), reply,
                            asynchronous);
    } catch (const std::exception& e) {
        reply = e.what();
        return false;
    }
}

}  // namespace service
