// Reads arbitrary text as a qvreg.ini. Nothing raises; a refusal names the file and a line
// within it; what is accepted, written out again as a file, reads back as the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/settings.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string Written(const service::ServiceSettings& s) {
    std::string text =
        "[Service]\nServiceHost=" + s.serviceHost + "\nServicePhoneNo=" + s.servicePhoneNo +
        "\nResetPassword=" + s.resetPassword + "\nAnsiCodePage=" + std::to_string(s.ansiCodePage) +
        "\nBulkTimeoutSec=" + std::to_string(s.bulkTimeoutSec) + "\n";
    if (!s.parcelKey.empty()) text += "ParcelKey=" + s.parcelKey + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 14)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const service::SettingsResult read = service::ParseSettings(text, "qvreg.ini");
    if (!read.ok) {
        Check(read.error.rfind("qvreg.ini:", 0) == 0);
        return 0;
    }
    Check(read.error.empty());
    const service::SettingsResult again = service::ParseSettings(Written(read.settings), "w");
    Check(again.ok);
    const service::ServiceSettings& a = read.settings;
    const service::ServiceSettings& b = again.settings;
    Check(a.serviceHost == b.serviceHost && a.servicePhoneNo == b.servicePhoneNo &&
          a.resetPassword == b.resetPassword && a.parcelKey == b.parcelKey &&
          a.ansiCodePage == b.ansiCodePage && a.bulkTimeoutSec == b.bulkTimeoutSec);
    return 0;
}
