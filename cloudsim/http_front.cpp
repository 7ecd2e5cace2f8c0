#include "cloudsim/http_front.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "cloudsim/trimmed.h"

namespace cloudsim {
namespace {

// s is word, whatever its case (word in lower case).
bool IsWord(std::string_view s, std::string_view word) {
    return s.size() == word.size() &&
           std::equal(s.begin(), s.end(), word.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

}  // namespace

void SetUpHttpFront(httplib::Server& server, const ServiceOptions& options, BodyHandler serve,
                    RefusalHandler refused) {
    server.set_payload_max_length(options.maxBodyBytes);
    server.set_keep_alive_max_count(options.http.requestsPerConnection);
    server.set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::ceil<std::chrono::seconds>(options.http.idleTime).count()));
    // Headers and body go out in separate writes; without this each reply waits for a
    // delayed acknowledgement.
    server.set_tcp_nodelay(true);
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        // The library reads the body by the first of each of these fields, and other readers
        // may take another: given twice, or chunked mixed with another coding or a length, the
        // body is ambiguous, so it is refused before a byte of it is read.
        bool ambiguous = false;
        for (const char* name :
             {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"})
            ambiguous = ambiguous || req.get_header_value_count(name) > 1;
        if (req.has_header("Transfer-Encoding"))
            ambiguous = ambiguous || req.has_header("Content-Length") ||
                        !IsWord(req.get_header_value("Transfer-Encoding"), "chunked");
        if (ambiguous) {
            res.status = 400;
            res.set_header("Connection", "close");
            res.set_content("请求格式不正确", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        // No service takes a compressed body; refused before a byte of it is read.
        const std::string encoding = Trimmed(req.get_header_value("Content-Encoding"));
        if (!encoding.empty() && !IsWord(encoding, "identity")) {
            res.status = 415;
            res.set_header("Connection", "close");
            res.set_content("不支持压缩的请求", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The upload body is read whole and split here, not by the HTTP library, so keep
        // the library from taking multipart bodies apart itself.
        auto& headers = const_cast<httplib::Headers&>(req.headers);
        auto it = headers.find("Content-Type");
        if (it != headers.end() && it->second.find("multipart/") != std::string::npos) {
            std::string original = it->second;
            headers.erase(it);
            headers.emplace("Content-Type", "application/octet-stream");
            headers.emplace("X-Multipart-Content-Type", original);
        }
        // No service answers in parts; several ranges would copy a reply once for each.
        auto& ranges = const_cast<httplib::Ranges&>(req.ranges);
        ranges.clear();
        headers.erase("Range");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post(".*", [serve](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, req.body);
    });
    // The body arrives through a receiver that counts it, so a chunked body stops at the cap
    // as well as a declared length does.
    const std::size_t maxBody = options.maxBodyBytes;
    server.Post(".*", [serve, refused, maxBody](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        const bool read = reader([&](const char* data, std::size_t length) {
            if (length > maxBody - body.size()) {
                tooLarge = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (!read) {
            // The library refuses a declared length past the cap before reading.
            const std::string declared = req.get_header_value("Content-Length");
            tooLarge = tooLarge || (!declared.empty() &&
                                    std::strtoull(declared.c_str(), nullptr, 10) > maxBody);
            ServiceReply reply;
            reply.status = tooLarge ? 413 : 400;
            reply.operation = req.path;
            reply.outcome = tooLarge ? "refused: body too large" : "refused: body unreadable";
            res.status = reply.status;
            res.set_header("Connection", "close");
            res.set_content(tooLarge ? "请求过大" : "请求不完整", "text/plain; charset=utf-8");
            refused(reply);
            return;
        }
        serve(req, res, body);
    });
}

}  // namespace cloudsim
