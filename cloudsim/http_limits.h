#pragma once

// What one HTTP connection may cost the reference cloud.

#include <chrono>
#include <cstddef>

namespace cloudsim {

struct HttpLimits {
    // Request line and headers together (the connection's memory, read buffer included).
    std::size_t maxHeadBytes = 64u << 10;
    // From the connection's last reply (or its accept) to the end of the next request's head.
    std::chrono::milliseconds requestTime{10000};
    // Between requests of a connection, and a read or send that makes no progress (the
    // library counts in whole seconds).
    std::chrono::milliseconds idleTime{2000};
    std::chrono::milliseconds ioTime{3000};  // kept for callers; the library uses idleTime
    // Sending one reply, whatever the reader's pace; the connection is closed when it passes.
    std::chrono::milliseconds replyTime{60000};
    // A body slower than this after the grace time is cut off.
    std::size_t minBodyBytesPerSecond = 32u << 10;
    std::chrono::milliseconds bodyGrace{2000};
    std::size_t requestsPerConnection = 1000;
    // Threads answering requests, per listening address; a connection holds one only while its
    // request is answered, never while its head or body arrives or its reply is sent.
    std::size_t workers = 16;
    // The library's event threads per listening address.
    std::size_t eventThreads = 2;
    std::size_t listenBacklog = 256;  // connections waiting to be accepted
    // Open connections from one client address, and in all. When either is reached, the
    // connection waiting longest (for its head or body) is closed to admit the new one; with
    // none waiting, the new one is refused.
    std::size_t connectionsPerAddress = 128;
    std::size_t maxConnections = 1024;
};

}  // namespace cloudsim
