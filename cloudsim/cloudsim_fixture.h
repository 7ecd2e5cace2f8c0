#pragma once

// A demo world served in-process for tests: a fresh world in a temporary folder, on random
// loopback addresses (127.x.y.z, so parallel test runs do not collide), served on port 1880
// (the port every service address uses) on background threads until destruction.
//
//     cloudsim::CloudsimWorld world;
//     service::ApplySettings(world.ToolSettings());
//     auto partner = world.Login("partner");
//     service::PartnerLogin(partner.phone, partner.password, session);
//
// Construction throws std::runtime_error when the world cannot be written or no address
// could be bound.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloudsim/cloud_service.h"
#include "cloudsim/world.h"
#include "service/settings.h"

namespace cloudsim {

class CloudsimWorld {
public:
    struct Options {
        int merchantCount = 24;         // small, so each test starts quickly
        bool merchantDatabases = true;  // WorldOptions: off for a large list made quickly
        bool partnerOwnsAll = false;
        int serverCount = 3;
        std::string operatorPhone = kDefaultOperatorPhone;
        ServiceOptions service;                       // limits, shrunk by tests of them
        std::function<void(const std::string&)> log;  // the service's log lines
    };

    CloudsimWorld();
    explicit CloudsimWorld(const Options& options);
    ~CloudsimWorld();
    CloudsimWorld(const CloudsimWorld&) = delete;
    CloudsimWorld& operator=(const CloudsimWorld&) = delete;

    // Addresses as the tool uses them (no port): the central host, the cloud servers in the
    // order of cloud_fwq_list.
    const std::string& CentralAddress() const;
    const std::vector<std::string>& ServerAddresses() const;

    // The demo logins: roles "operator", "partner", "subpartner". Login throws
    // std::out_of_range for another role.
    const std::vector<DemoLogin>& Logins() const;
    const DemoLogin& Login(std::string_view role) const;
    const std::string& OperatorPhone() const;

    // Settings for the tool: ServiceHost = the central host, ServicePhoneNo = the operator's
    // phone, reset password "1234"; the rest default.
    service::ServiceSettings ToolSettings() const;

    // The service itself, for requests that bypass HTTP.
    CloudService& Service() const;

    // The world's folder (databases, uploaded files under files/<server address>/).
    const std::filesystem::path& DataDir() const;
    // The update flag (db_ver) of a server's user list, -1 without one; and setting it.
    std::int64_t ServerDbVersion(const std::string& server) const;
    void SetServerDbVersion(const std::string& server, std::int64_t value) const;
    // Where a file uploaded to server under serverFile ("folder\\name") lands.
    std::filesystem::path UploadedFilePath(const std::string& server,
                                           const std::string& serverFile) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cloudsim
