#pragma once

// Checks of an imported row that the windows make on their own controls: the merchant
// editor's phone format, the store tab's fee and expiry time, and the editor's tick boxes.
// Each mirrors the window's check and says what it says.

#include <optional>
#include <string>
#include <string_view>

namespace bulk {

// Mirrors the merchant editor's phone check: 11 digits starting with 1, after trimming.
// "手机号码格式不正确" or nothing.
std::optional<std::string> MerchantPhoneError(std::string_view phone);

// Mirrors the store tab's fee check: an amount of at least 0 with at most two decimals
// ("门店年费格式不正确"); below 36.5, or blank as an empty box, it goes out as 36.5 and the
// note says so.
struct FeeCheck {
    std::string error;
    std::string fee;  // the text to send
    std::string note;
};
FeeCheck CheckStoreFee(std::string_view text);

// An expiry time as a spreadsheet writes it ("2030-12-31", "2030/1/5 8:00", ...) in the form
// the store tab sends, "yyyy-MM-dd HH:mm:ss"; blank stays blank. Nothing when it is no time.
std::optional<std::string> StopTimeText(std::string_view text);

// A tick box's cell: 是/Y/1 ticked, 否/N/0/blank not. Nothing for anything else.
std::optional<bool> TickedCell(std::string_view text);

}  // namespace bulk
