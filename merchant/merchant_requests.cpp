/*
 * Sends the editor's registration POST through the shared service request, under the partner
 * session's phone, the fixed user 1001 and the client-origin constant.
 */
#include "merchant/merchant_requests.h"

#include "service/service_request.h"
#include "service/settings.h"

namespace merchant {

bool PostRegistration(const service::PartnerSession& session, const std::string& method,
                      const std::string& url, const std::string& json, std::string& reply) {
    return service::PostServiceRequest(session.user_phone, "1001", json, method, url,
                                       service::kClientFrom, reply);
}

}  // namespace merchant
