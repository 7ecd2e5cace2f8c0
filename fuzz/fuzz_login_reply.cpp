// Reads arbitrary text as the registration service's login reply. Nothing raises; a login is
// either accepted with no message or refused with one that says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/partner_login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    service::PartnerSession session;
    const service::LoginOutcome outcome =
        service::ReadLoginReply(reply, session, "http://127.0.0.1:1880/qvRegApi.asq");
    if (outcome.status == service::LoginStatus::kLoggedIn) {
        if (!outcome.message.empty()) std::abort();
    } else if (outcome.status != service::LoginStatus::kRefused || outcome.message.empty()) {
        std::abort();
    }
    return 0;
}
