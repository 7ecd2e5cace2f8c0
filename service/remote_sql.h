#pragma once

// Statements executed by a registration service, and the inflation of data-set replies.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/memory_stream.h"

namespace service {

// Executes sql through the registration service at url under the service identity
// (ServicePhoneNo, user "1001"). result is "sucess", the envelope's error text, or the whole
// reply text when the service reports anything but success.
void ExecRemoteSql(const std::string& token, const std::string& url, const std::string& sql,
                   std::string& result);

// The JSON text EXEC_SQL carries.
std::string ExecSqlJson(const std::string& token, const std::string& sql);

// Inflates all of source into dest with zlib's window-bits convention (31: gzip only). True
// with dest rewound on success; false on any error, and when the output would pass maxOutput.
bool InflateStream(platform::MemoryStream& source, platform::MemoryStream& dest, int windowBits,
                   std::int64_t maxOutput = std::int64_t{1} << 30);
// The same from bytes held elsewhere (a reply body), without copying them into a stream.
bool InflateBytes(std::string_view source, platform::MemoryStream& dest, int windowBits,
                  std::int64_t maxOutput = std::int64_t{1} << 30);

}  // namespace service
