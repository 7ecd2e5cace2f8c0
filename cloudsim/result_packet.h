#pragma once

// Query results as the data service sends them: a binary data packet, gzip-wrapped.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cloudsim/reply_budget.h"
#include "cloudsim/sqlite_db.h"

namespace cloudsim {

// What building one reply may cost.
struct ResultLimits {
    std::size_t maxRows = 200000;
    std::size_t maxCellBytes = 64u << 20;   // every cell, counted with what holding it costs
    std::size_t maxReplyBytes = 64u << 20;  // the packet, before and after gzip
    // Reading the rows, building the packet and compressing it all end by then: a step that
    // would end past it, judged by the like steps before, is not begun.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    BudgetLease* memory = nullptr;  // grown with what the reply holds
};

// A limit the reply passed; what() is the text for the client.
class ResultRefused : public SqliteError {
public:
    using SqliteError::SqliteError;
};

// Steps the statement to its end and returns its rows as a gzip-wrapped binary data packet.
// Column types follow the declared types (INT, MONEY, DATETIME, REAL, else text) or, for
// expressions, the values; a column holding a BLOB travels as bytes. Throws ResultRefused when
// a limit is passed, SqliteError when the statement fails.
std::string ResultReply(Statement& statement, const ResultLimits& limits);

// RFC 1952 gzip of the bytes. Throws ResultRefused when the output would pass maxBytes or
// the deadline passes (or a step of compressing would end past it).
std::string Gzip(
    std::string_view bytes, std::size_t maxBytes = SIZE_MAX,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace cloudsim
