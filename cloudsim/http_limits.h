#pragma once

// What one HTTP connection may cost the reference cloud.

#include <chrono>
#include <cstddef>

namespace cloudsim {

struct HttpLimits {
    std::size_t maxHeadBytes = 64u << 10;          // request line and headers together
    std::chrono::milliseconds requestTime{10000};  // from the first byte to the last
    std::chrono::milliseconds idleTime{2000};      // between requests of a connection
    std::chrono::milliseconds ioTime{3000};        // one read or write
    std::size_t requestsPerConnection = 1000;
    std::size_t workers = 128;        // per listening address
    std::size_t listenBacklog = 256;  // connections waiting to be accepted
};

}  // namespace cloudsim
