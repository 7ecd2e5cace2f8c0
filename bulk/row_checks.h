#pragma once

// Cells whose window control is no text box: the store tab's expiry time and the editor's tick
// boxes. The checks of typed texts are the windows' own (merchant_rules, store_request).

#include <optional>
#include <string>
#include <string_view>

namespace bulk {

// An expiry time as a spreadsheet writes it ("2030-12-31", "2030/1/5 8:00", ...) in the form
// the store tab sends, "yyyy-MM-dd HH:mm:ss"; blank stays blank. Nothing when it is no time.
std::optional<std::string> StopTimeText(std::string_view text);

// The merchant's 全部费用 as the cloud keeps it: digits with at most two decimals ("0.00" when
// blank), trimmed. Nothing for anything else, which the cloud would round or misread.
std::optional<std::string> MerchantFeeText(std::string_view text);

// A tick box's cell: 是/Y/1 ticked, 否/N/0/blank not. Nothing for anything else.
std::optional<bool> TickedCell(std::string_view text);

}  // namespace bulk
