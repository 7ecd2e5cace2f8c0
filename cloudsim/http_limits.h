#pragma once

// What one HTTP connection may cost the reference cloud.

#include <chrono>
#include <cstddef>

namespace cloudsim {

struct HttpLimits {
    std::size_t maxHeadBytes = 64u << 10;          // request line and headers together
    std::chrono::milliseconds requestTime{10000};  // from the first byte to the last
    std::chrono::milliseconds idleTime{2000};      // between requests of a connection
    std::chrono::milliseconds ioTime{3000};        // one read, or a reply's send without progress
    // Sending one reply, whatever the reader's pace; the connection is closed when it passes.
    std::chrono::milliseconds replyTime{60000};
    std::size_t requestsPerConnection = 1000;
    // Threads answering requests, per listening address. A connection holds one only while
    // its request is read past the head or answered.
    std::size_t workers = 128;
    std::size_t listenBacklog = 256;  // connections waiting to be accepted
    // Open connections from one client address, and in all; the excess is answered 503 at
    // once.
    std::size_t connectionsPerAddress = 128;
    std::size_t maxConnections = 1024;
};

}  // namespace cloudsim
