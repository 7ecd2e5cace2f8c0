#pragma once

// The central host and the cloud servers of one world: the registration, data, store and
// upload services, each address on its own listener.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "cloudsim/http_limits.h"
#include "cloudsim/login_throttle.h"
#include "cloudsim/upload_store.h"
#include "cloudsim/world.h"

namespace cloudsim {

struct ServiceReply {
    int status = 200;
    // Kept until the reply has been sent: its share of the reply memory budget (declared
    // before the body, so that it outlives it).
    std::shared_ptr<void> holding;
    std::string contentType;
    std::string body;
    std::string operation;  // for the log: the method name or the path
    std::string outcome;    // for the log: "ok" or why not; never a secret
};

// Bounds on what one client may cost; tests shrink them.
struct ServiceOptions {
    HttpLimits http;
    std::size_t maxBodyBytes = 64u << 20;  // uploads, whatever the transfer encoding
    // JSON requests (every service but uploads): refused past this before any parsing.
    std::size_t maxJsonBytes = 4u << 20;
    std::size_t maxResultBytes = 64u << 20;  // every cell of a data-service result counts
    std::size_t maxReplyBytes = 64u << 20;   // the data packet, as it is built
    // Shared by the data-service replies alive at one time, from their first row read to their
    // last byte sent.
    std::size_t replyMemoryBudget = 256u << 20;
    // SQLite's own memory in this process (its hard heap limit; caches give way at half of it).
    // The limits are the process's: the service made last sets them.
    std::size_t sqliteMemory = 128u << 20;
    // Pages of a statement from one walk of its result, kept until the file is written to
    // (see page_cache.h); off, each page counts the result and skips to its rows.
    bool pageCache = true;
    // Covers reading the rows and building the reply as well.
    std::chrono::milliseconds statementTime{5000};
    // Per phone, from every address together: after failuresAllowed wrong passwords, each
    // further check waits delay, doubled for each further wrong one, at most maxDelay; an
    // address with no wrong password for the phone never waits.
    ThrottleRules login;
    UploadQuota upload;  // per cloud server
    // Called before each password is hashed and checked (tests count them).
    std::function<void()> onPasswordCheck;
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

    // Answers one POST as the host at address would, from the client at clientAddress;
    // never throws.
    ServiceReply Handle(const std::string& address, const std::string& path,
                        const std::string& contentType, const std::string& body,
                        const std::string& clientAddress = {});

    // Binds every address of the world on port and serves on background threads. Throws
    // AddressInUse ("地址 <address>:<port> 已被占用") when another listener holds an address,
    // else std::runtime_error naming it (nothing stays bound).
    void Start(int port);
    // Stops the listeners and waits for them; safe to call twice.
    void Stop();

private:
    void Log(const std::string& address, const ServiceReply& reply,
             std::chrono::steady_clock::time_point started);

    struct Impl;
    WorldConfig world_;
    std::function<void(const std::string&)> log_;
    ServiceOptions options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cloudsim
