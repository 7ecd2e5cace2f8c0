#pragma once

// The requests the merchant editor sends, as it sends them: the editor and the bulk import
// both go through these, so that an imported merchant is registered exactly as a typed one.

#include <string>

#include "service/partner_login.h"

namespace merchant {

// The registration POST of 新增: the partner's phone, user "1001", from 电脑端. True when the
// POST completed, with the reply text; false with the failure text.
bool PostRegistration(const service::PartnerSession& session, const std::string& method,
                      const std::string& url, const std::string& json, std::string& reply);

}  // namespace merchant
