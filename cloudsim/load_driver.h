#pragma once

// A bounded load of data-service requests against a host on loopback: keep-alive connections
// posting request bodies back to back, and optionally slow-drip connections that send a
// request head one byte a second all the while, and keep-alive connections that ask
// something small every 1.9 s, as hostile clients would. Shared by
// cloudsim_load and the merchant-list benchmark.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace cloudsim {

// A GET_CDS body for page (from 1) of pageSize rows of the partner's merchant list, newest
// first, as the tool's merchant page sends it.
std::string MerchantPageBody(const std::string& partnerPhone, int page, int pageSize = 50);

struct LoadOptions {
    std::string address;  // the host, dotted IPv4
    int port = 1880;
    std::string path = "/qvSellGetDataApi.asq";
    int connections = 8;
    // Hostile clients alongside, from loopback addresses of their own (64 to an address):
    // slow drips a request head a byte a second; idle keeps a connection alive with a small
    // request every 1.9 s.
    int slow = 0;
    int idle = 0;
    std::chrono::milliseconds duration{10000};
    // How long a connection waits for a reply before it gives up and sends the next request.
    std::chrono::seconds replyTimeout{5};
    // The body of request n on connection c; every reply must be gzip data.
    std::function<std::string(int connection, int n)> body;
};

struct LoadResult {
    std::size_t requests = 0;  // answered with gzip data
    long errors = 0;           // all of the below
    long noReply = 0;          // no response: refused, reset or replyTimeout passed
    long refused = 0;          // a response other than 200 (the service's own limits)
    double seconds = 0;        // the measured span
    double requestsPerSecond = 0;
    // Milliseconds from sending a request to its whole reply.
    double p50 = 0, p90 = 0, p99 = 0, max = 0;
};

// Runs for options.duration and waits for every connection. Throws std::invalid_argument
// without a body function or a connection.
LoadResult RunLoad(const LoadOptions& options);

}  // namespace cloudsim
