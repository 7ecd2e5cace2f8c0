#include "cloudsim/cloudsim_fixture.h"

#include <random>
#include <stdexcept>

#include "cloudsim/cloud_service.h"
#include "cloudsim/sqlite_db.h"
#include "testsupport/temp_dir.h"

namespace cloudsim {

struct CloudsimWorld::Impl {
    qv::test::TempDir temp;
    std::filesystem::path dir;
    std::vector<DemoLogin> logins;
    std::unique_ptr<CloudService> service;
};

CloudsimWorld::CloudsimWorld() : CloudsimWorld(Options{}) {}

CloudsimWorld::CloudsimWorld(const Options& options) : impl_(std::make_unique<Impl>()) {
    std::random_device device;
    std::mt19937 rng(device());
    std::string lastError;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Consecutive addresses in 127.0.0.0/8, away from 127.0.0.x and 127.0.1.x.
        const int b = std::uniform_int_distribution<int>(16, 250)(rng);
        const int c = std::uniform_int_distribution<int>(0, 255)(rng);
        const int d = std::uniform_int_distribution<int>(2, 250 - options.serverCount)(rng);
        auto address = [&](int k) {
            return "127." + std::to_string(b) + "." + std::to_string(c) + "." +
                   std::to_string(d + k);
        };
        WorldOptions world;
        world.centralAddress = address(0);
        world.serverAddresses.clear();
        for (int k = 1; k <= options.serverCount; ++k)
            world.serverAddresses.push_back(address(k));
        world.operatorPhone = options.operatorPhone;
        world.merchantCount = options.merchantCount;
        world.merchantDatabases = options.merchantDatabases;
        world.partnerOwnsAll = options.partnerOwnsAll;
        const auto dir = impl_->temp.path() / ("world" + std::to_string(attempt));
        impl_->logins = InitWorld(dir, world);
        auto service = std::make_unique<CloudService>(LoadWorld(dir), options.log, options.service);
        try {
            service->Start(1880);
        } catch (const std::exception& e) {
            lastError = e.what();
            continue;
        }
        impl_->dir = dir;
        impl_->service = std::move(service);
        return;
    }
    throw std::runtime_error("cloudsim world not served: " + lastError);
}

CloudsimWorld::~CloudsimWorld() {
    if (impl_ && impl_->service) impl_->service->Stop();
}

const std::string& CloudsimWorld::CentralAddress() const {
    return impl_->service->World().centralAddress;
}

const std::vector<std::string>& CloudsimWorld::ServerAddresses() const {
    return impl_->service->World().serverAddresses;
}

const std::vector<DemoLogin>& CloudsimWorld::Logins() const {
    return impl_->logins;
}

const DemoLogin& CloudsimWorld::Login(std::string_view role) const {
    for (const auto& l : impl_->logins)
        if (l.role == role) return l;
    throw std::out_of_range("no demo login for role " + std::string(role));
}

const std::string& CloudsimWorld::OperatorPhone() const {
    return impl_->service->World().operatorPhone;
}

service::ServiceSettings CloudsimWorld::ToolSettings() const {
    service::ServiceSettings s;
    s.serviceHost = CentralAddress();
    s.servicePhoneNo = OperatorPhone();
    s.resetPassword = "1234";
    return s;
}

CloudService& CloudsimWorld::Service() const {
    return *impl_->service;
}

const std::filesystem::path& CloudsimWorld::DataDir() const {
    return impl_->dir;
}

namespace {

std::filesystem::path ServerUserList(const std::filesystem::path& dir, const std::string& server) {
    return dir / "servers" / server / "qvUserList.db";
}

}  // namespace

std::int64_t CloudsimWorld::ServerDbVersion(const std::string& server) const {
    Database db(ServerUserList(DataDir(), server));
    Statement s = db.Prepare("SELECT db_ver FROM db_ver_info WHERE id = 1");
    return s.Step() ? s.Int(0) : -1;
}

void CloudsimWorld::SetServerDbVersion(const std::string& server, std::int64_t value) const {
    Database db(ServerUserList(DataDir(), server));
    db.Prepare("UPDATE db_ver_info SET db_ver = ?1 WHERE id = 1").Bind(1, value).Run();
}

std::filesystem::path CloudsimWorld::UploadedFilePath(const std::string& server,
                                                      const std::string& serverFile) const {
    std::filesystem::path p = impl_->service->World().FilesRoot(server);
    std::string part;
    for (char c : serverFile) {
        if (c == '\\' || c == '/') {
            p /= part;
            part.clear();
        } else {
            part += c;
        }
    }
    return p / part;
}

}  // namespace cloudsim
