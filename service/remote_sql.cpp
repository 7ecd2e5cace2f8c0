/*
 * Runs SQL through a registration service and inflates compressed data into memory streams.
 * ExecRemoteSql wraps token and statement in EXEC_SQL's JSON, posts it under the configured
 * service phone, and reduces the reply to kSuccess, a failure text or the reply itself.
 * InflateBytes decompresses into 1 MiB pieces under an output bound, and copies them into dest
 * only once the stream has ended.
 */
#include "service/remote_sql.h"

#include <zlib.h>
#include <nlohmann/json.hpp>
#include <vector>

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
        // The user ID is the fixed text "1001" and the phone is whatever Settings holds, so an
        // empty configured phone stops the call in PostServiceRequest's argument check.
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
        // Unlike the login reply, result must be a string member here and is trimmed before the
        // comparison; any other shape falls to the else branch.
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
    source.SetPosition(0);
    return InflateBytes(std::string_view(reinterpret_cast<const char*>(source.Memory()),
                                         static_cast<std::size_t>(source.Size())),
                        dest, windowBits, maxOutput);
}

bool InflateBytes(std::string_view source, platform::MemoryStream& dest, int windowBits,
                  std::int64_t maxOutput) {
    dest.Clear();
    // avail_in is a 32-bit count, so input longer than UINT32_MAX bytes cannot be handed to a
    // single inflate call and is refused.
    if (source.size() > static_cast<std::size_t>(UINT32_MAX)) return false;
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return false;
    struct End {
        z_stream* z;
        // Runs inflateEnd on every return below, including the failure returns inside the loop.
        ~End() { inflateEnd(z); }
    } end{&z};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data()));
    z.avail_in = static_cast<uInt>(source.size());
    // Inflated into pieces and gathered once whole: a growing stream would ask for twice the
    // bound while it still holds the old copy.
    constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    std::vector<std::vector<unsigned char>> pieces;
    std::int64_t total = 0;
    int rc;
    do {
        if (pieces.empty() || pieces.back().size() == kPieceBytes) {
            pieces.emplace_back();
            pieces.back().reserve(kPieceBytes);
        }
        std::vector<unsigned char>& piece = pieces.back();
        const std::size_t before = piece.size();
        // The piece is grown to full size for inflate to write into and shrunk back afterwards:
        // with before = 0 and 400000 bytes produced, avail_out ends at 648576 and the piece keeps
        // 400000 bytes.
        piece.resize(kPieceBytes);
        z.next_out = piece.data() + before;
        z.avail_out = static_cast<uInt>(kPieceBytes - before);
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) return false;
        piece.resize(kPieceBytes - z.avail_out);
        total += static_cast<std::int64_t>(piece.size() - before);
        // Checked after each call, so at most one call's output, under 1 MiB, beyond maxOutput is
        // held before the refusal.
        if (total > maxOutput) return false;
        // inflate made progress, used up all the input and still had room, so no further call
        // could finish the stream.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) return false;  // truncated
    } while (rc != Z_STREAM_END);
    // Each piece is released right after it is copied, so the peak stays near total plus one
    // piece.
    dest.Reserve(total);
    for (std::vector<unsigned char>& piece : pieces) {
        dest.Write(piece.data(), static_cast<std::int64_t>(piece.size()));
        std::vector<unsigned char>().swap(piece);
    }
    dest.SetPosition(0);
    return true;
}

}  // namespace service
