// Inflates arbitrary bytes as a data-set reply, under a cap the input picks. The first byte
// picks the form, the next three the cap:
//   even: the rest as the packed reply. zlib inflating it in one go into a buffer one byte
//         larger than the cap is the reference: a whole stream within the cap must come back
//         as the same bytes, anything else (broken, cut short, over the cap) refused.
//   odd:  the rest as a packet, stretched to a length the input picks (so that lengths around
//         the reader's buffer are reached), packed with gzip at a level the input picks: it
//         comes back exactly when it fits the cap and is refused when it does not.
// The output is never larger than the cap.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/memory_stream.h"
#include "service/remote_sql.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr int kGzip = 31;

// {whole, bytes}: whole when the stream ended within maxOutput bytes.
std::pair<bool, std::string> Reference(const std::string& packed, std::size_t maxOutput) {
    z_stream z{};
    Check(inflateInit2(&z, kGzip) == Z_OK);
    std::string out(maxOutput + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return {rc == Z_STREAM_END && out.size() <= maxOutput, out};
}

std::string Gzip(const std::string& bytes, int level) {
    z_stream z{};
    Check(deflateInit2(&z, level, Z_DEFLATED, kGzip, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    Check(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// {ok, bytes}: the reader's answer; its output checked against the cap either way.
std::pair<bool, std::string> Inflate(const std::string& packed, std::int64_t cap) {
    platform::MemoryStream source, dest;
    source.Write(packed.data(), static_cast<std::int64_t>(packed.size()));
    const bool ok = service::InflateStream(source, dest, kGzip, cap);
    Check(dest.Size() <= cap);
    if (ok) Check(dest.Position() == 0);
    return {ok, std::string(dest.Bytes().begin(), dest.Bytes().end())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > (1u << 16)) return 0;
    const std::size_t cap = (data[1] | data[2] << 8 | (data[3] & 0x03) << 16);  // < 256 KiB
    const std::string rest(reinterpret_cast<const char*>(data + 4), size - 4);

    if (data[0] % 2 == 0) {
        const auto [whole, expected] = Reference(rest, cap);
        const auto [ok, got] = Inflate(rest, static_cast<std::int64_t>(cap));
        Check(ok == whole);
        if (ok) Check(got == expected);
        return 0;
    }

    // Lengths near multiples of 64 KiB, or the packet as it is.
    std::string packet = rest;
    if (!packet.empty() && data[0] & 2) {
        const std::size_t length = (1u << 16) * (1 + data[0] / 4 % 3) + data[1] % 5 - 2;
        while (packet.size() < length)
            packet += packet.substr(0, length - packet.size());
        packet.resize(length);
    }
    const auto [ok, got] = Inflate(Gzip(packet, data[0] / 16 % 10), static_cast<std::int64_t>(cap));
    Check(ok == (packet.size() <= cap));
    if (ok) Check(got == packet);
    return 0;
}
