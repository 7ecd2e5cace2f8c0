#include "service/remote_sql.h"

#include <zlib.h>
#include <nlohmann/json.hpp>

#include "service/json_text.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/text.h"

namespace service {

std::string ExecSqlJson(const std::string& token, const std::string& sql) {
    return JsonObjectWriter(JsonEscape::kPlain).Add("TOKEN", token).Add("SQL_STR", sql).Text();
}

void ExecRemoteSql(const std::string& token, const std::string& url, const std::string& sql,
                   std::string& result) {
    try {
        std::string reply;
        if (!PostServiceRequest(Settings().servicePhoneNo, "1001", ExecSqlJson(token, sql),
                                "EXEC_SQL", url, kClientFrom, reply)) {
            result = reply;
            return;
        }
        nlohmann::json parsed;
        if (JsonParse p = ParseJsonReply(reply, parsed); p != JsonParse::kOk) {
            result = p == JsonParse::kNotJson && !reply.empty() ? reply : JsonReplyError(p, url);
            return;
        }
        if (parsed.is_object() && parsed.contains("result") && parsed["result"].is_string() &&
            SameTextIgnoreCase(Trim(parsed["result"].get<std::string>()), kSuccess)) {
            result = std::string(kSuccess);
        } else {
            result = reply;
        }
    } catch (const std::exception& e) {
        result = e.what();
    }
}

bool InflateStream(platform::MemoryStream& source, platform::MemoryStream& dest, int windowBits,
                   std::int64_t maxOutput) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return false;
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    source.SetPosition(0);
    dest.Clear();
    z.next_in = source.Memory();
    z.avail_in = static_cast<uInt>(source.Size());
    if (source.Size() > static_cast<std::int64_t>(UINT32_MAX)) return false;
    unsigned char buffer[65536];
    int rc;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) return false;
        std::int64_t produced = static_cast<std::int64_t>(sizeof buffer - z.avail_out);
        if (dest.Size() + produced > maxOutput) return false;
        dest.Write(buffer, produced);
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) return false;  // truncated
    } while (rc != Z_STREAM_END);
    dest.SetPosition(0);
    return true;
}

}  // namespace service
