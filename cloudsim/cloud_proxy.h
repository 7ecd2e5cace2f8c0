#pragma once

// A stand-in for a cloud server between the tool and a demo world: an HTTP server on port 1880
// (the port every service address uses) of a random loopback address, so that parallel tests
// do not collide. It records every request and answers as its handler says, usually with what
// the world's service answers for one of its servers (Forward). Tests point an address of the
// session or of a merchant at Host() to capture requests byte for byte or to stall one.

#include <memory>
#include <string>
#include <vector>

#include "cloudsim/cloudsim_fixture.h"
#include "testsupport/http_test_server.h"

namespace cloudsim {

class CloudProxy {
public:
    // Throws std::runtime_error when no address could be bound.
    explicit CloudProxy(const CloudsimWorld& world);

    const std::string& Host() const { return host_; }

    // Answers each request; until one is set, every request is forwarded to the central host.
    void SetHandler(qv::test::HttpTestServer::Handler handler);
    // What the world's service answers request as sent to the server at address.
    qv::test::TestResponse Forward(const std::string& address,
                                   const qv::test::RecordedRequest& request) const;

    std::vector<qv::test::RecordedRequest> Requests() const { return server_->Requests(); }

private:
    const CloudsimWorld& world_;
    std::string host_;
    std::unique_ptr<qv::test::HttpTestServer> server_;
};

// body with the value of its POST_TIME (the second the request was made in) blanked, so that the
// same request sent in another second compares equal.
std::string WithoutPostTime(const std::string& body);

}  // namespace cloudsim
