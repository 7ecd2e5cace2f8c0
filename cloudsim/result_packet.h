#pragma once

// Query results as the data service sends them: a binary data packet, gzip-wrapped.

#include <cstddef>
#include <string>
#include <string_view>

#include "cloudsim/sqlite_db.h"

namespace cloudsim {

// Steps the statement to its end and writes its rows as a binary data packet. Column types
// follow the declared types (INT, MONEY, DATETIME, REAL, else text) or, for expressions, the
// values. Throws SqliteError when the result passes maxRows, or when its cells (each counted
// with what holding it costs, not only text) pass maxBytes.
std::string ResultPacket(Statement& statement, std::size_t maxRows,
                         std::size_t maxBytes = 64u << 20);

// RFC 1952 gzip of the bytes.
std::string Gzip(std::string_view bytes);

}  // namespace cloudsim
