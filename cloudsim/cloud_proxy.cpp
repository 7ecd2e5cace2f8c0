/*
 * Runs an HTTP test server on port 1880 at a random 127.x.y.z address. By default it answers each
 * request with the reply the world's service gives for the central address. Forward copies a
 * ServiceReply's status, body and content type into the test server's response. WithoutPostTime
 * blanks one timestamp field so that request bodies can be compared.
 */
#include "cloudsim/cloud_proxy.h"

#include <random>
#include <regex>
#include <stdexcept>

namespace cloudsim {

CloudProxy::CloudProxy(const CloudsimWorld& world) : world_(world) {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> octet(2, 250);
    // Up to 20 random addresses are tried. A bind failure arrives as std::runtime_error, and the
    // next attempt picks another address. The loop stops as soon as a server exists.
    for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
        host_ = "127." + std::to_string(octet(rng)) + "." + std::to_string(octet(rng)) + "." +
                std::to_string(octet(rng));
        try {
            server_ = std::make_unique<qv::test::HttpTestServer>(host_, 1880);
        } catch (const std::runtime_error&) {
        }
    }
    if (!server_) throw std::runtime_error("cloud proxy cannot listen on port 1880");
    SetHandler(
        [this](const qv::test::RecordedRequest& r) { return Forward(world_.CentralAddress(), r); });
}

void CloudProxy::SetHandler(qv::test::HttpTestServer::Handler handler) {
    server_->SetHandler(std::move(handler));
}

qv::test::TestResponse CloudProxy::Forward(const std::string& address,
                                           const qv::test::RecordedRequest& request) const {
    const ServiceReply reply = world_.Service().Handle(
        address, request.path, request.Header("Content-Type"), request.body);
    qv::test::TestResponse response;
    response.status = reply.status;
    response.body = reply.body;
    response.contentType = reply.contentType;
    return response;
}

std::string WithoutPostTime(const std::string& body) {
    // The pattern matches "POST_TIME":"…" with any value that holds no quote. For example,
    // "POST_TIME":"x1" becomes "POST_TIME":"".
    static const std::regex time(R"re("POST_TIME":"[^"]*")re");
    return std::regex_replace(body, time, R"("POST_TIME":"")");
}

}  // namespace cloudsim
