#pragma once

// The central host and the cloud servers of one world: the registration, data, store and
// upload services, each address on its own listener.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "cloudsim/http_limits.h"
#include "cloudsim/world.h"

namespace cloudsim {

struct ServiceReply {
    int status = 200;
    std::string contentType;
    std::string body;
    std::string operation;  // for the log: the method name or the path
    std::string outcome;    // for the log: "ok" or why not; never a secret
};

// Bounds on what one client may cost; tests shrink them.
struct ServiceOptions {
    HttpLimits http;
    std::size_t maxBodyBytes = 64u << 20;    // whatever the transfer encoding
    std::size_t maxResultBytes = 64u << 20;  // every cell of a data-service result counts
    std::chrono::milliseconds statementTime{5000};
    // After this many wrong passwords in a row for one phone, logins for it wait loginDelay,
    // doubled for each further wrong one (at most an hour).
    int loginFailuresAllowed = 5;
    std::chrono::milliseconds loginDelay{30000};
};

class CloudService {
public:
    // Log lines go to log (one per request, control characters escaped); null discards them.
    explicit CloudService(WorldConfig world, std::function<void(const std::string&)> log = {},
                          ServiceOptions options = {});
    ~CloudService();
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    const WorldConfig& World() const { return world_; }

    // Answers one POST as the host at address would; never throws.
    ServiceReply Handle(const std::string& address, const std::string& path,
                        const std::string& contentType, const std::string& body);

    // Binds every address of the world on port and serves on background threads. Throws
    // std::runtime_error naming the address that could not be bound (nothing stays bound).
    void Start(int port);
    // Stops the listeners and waits for them; safe to call twice.
    void Stop();

private:
    void ListenAll();
    void Log(const std::string& address, const ServiceReply& reply,
             std::chrono::steady_clock::time_point started);

    struct Impl;
    WorldConfig world_;
    std::function<void(const std::string&)> log_;
    ServiceOptions options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cloudsim
