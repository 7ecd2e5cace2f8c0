/*
 * Normalizes cells that no text box checks: expiry times into one fixed date-time form, merchant
 * fees into digits with at most two decimals, and tick-box cells into true or false. Each function
 * trims first and returns nullopt for a cell it refuses.
 */
#include "bulk/row_checks.h"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "service/text.h"

namespace bulk {
namespace {

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Rejects years outside 1900 to 9999, then checks the day against the month's length, plus one in
// February of a leap year: 2024-02-29 passes and 2023-02-29 fails.
bool IsDate(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    return d <= days[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

}  // namespace

std::optional<std::string> StopTimeText(std::string_view text) {
    // The date separator is captured and back-referenced, so 2030-1/5 is refused; the time, and
    // within it the seconds, are optional.
    static const std::regex pattern(
        "([0-9]{4})([-/.])([0-9]{1,2})\\2([0-9]{1,2})"
        "(?:[ T]+([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2}))?)?");
    const std::string t = service::Trim(text);
    if (t.empty()) return std::string();
    std::smatch m;
    if (!std::regex_match(t, m, pattern)) return std::nullopt;
    // Unmatched time groups count as 0, so a bare date becomes midnight and 2030/1/5 8:00 gives
    // 2030-01-05 08:00:00.
    auto number = [&](int group) { return m[group].matched ? std::stoi(m[group].str()) : 0; };
    const int y = number(1), mo = number(3), d = number(4);
    const int h = number(5), mi = number(6), sec = number(7);
    if (!IsDate(y, mo, d) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    char out[80];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
    return std::string(out);
}

std::optional<std::string> MerchantFeeText(std::string_view text) {
    const std::string fee = service::Trim(text);
    if (fee.empty()) return "0.00";
    // Only the first point splits; a second point lands in decimals and fails the digit check, as
    // do a sign or a comma.
    const std::size_t point = fee.find('.');
    const std::string whole = fee.substr(0, point);
    const std::string decimals = point == std::string::npos ? "" : fee.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Up to the largest currency amount's fifteen digits.
    if ((whole.empty() && decimals.empty()) || !digits(whole) || !digits(decimals) ||
        decimals.size() > 2 || whole.size() > 15)
        return std::nullopt;
    // Returns the trimmed text rather than a reformatted number, so 12.5 stays 12.5 and .5 stays
    // .5.
    return fee;
}

// Y and N match in any case, so y and n are accepted too.
std::optional<bool> TickedCell(std::string_view text) {
    const std::string t = service::Trim(text);
    if (t.empty() || t == "否" || t == "0" || service::SameTextIgnoreCase(t, "N")) return false;
    if (t == "是" || t == "1" || service::SameTextIgnoreCase(t, "Y")) return true;
    return std::nullopt;
}

}  // namespace bulk
