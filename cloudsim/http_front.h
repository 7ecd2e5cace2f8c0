#pragma once

// The HTTP front of one service address, on libmicrohttpd: its event threads read every head
// and body and send every reply, so that a client dripping bytes, idling or reading slowly
// holds no worker; a worker takes a request only once its body is whole. What is this
// service's own sits here: which bodies are refused before a byte of them is read (ambiguous
// framing, compression, a size past the cap of the path), the body cap, the deadlines for
// heads and the minimum body rate, and which connection gives way when the slots are full.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "cloudsim/cloud_service.h"

namespace cloudsim {

struct FrontRequest {
    std::string path;
    std::string contentType;
    std::string clientAddress;
    std::string body;
};

// Answers a request whose body arrived whole (on a worker thread).
using FrontHandler = std::function<ServiceReply(FrontRequest& request)>;
// Told of a request refused by the front (reply: status, operation, outcome).
using RefusalHandler = std::function<void(const ServiceReply& reply)>;

// The address was in use by another listener (another cloud, say).
class AddressInUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpFront {
public:
    HttpFront(const ServiceOptions& options, FrontHandler serve, RefusalHandler refused);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Listens on host:port (0 takes any free port) without sharing the address with any
    // other socket. Returns the port. Throws AddressInUse, or std::runtime_error.
    int Listen(const std::string& host, int port);
    // Serves without a listener: connections come through Adopt only.
    void StartUnbound();
    // Serves a connected socket as if accepted from clientAddress (dotted IPv4); the front
    // owns it from here. False when refused (the socket is then closed).
    bool Adopt(int fd, const std::string& clientAddress);
    // Closes every connection and waits for the workers; safe to call twice.
    void Stop();

    // Connections open now (admitted and not yet closed).
    std::size_t OpenConnections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The cap on a body sent to path: uploads take maxBodyBytes, JSON services maxJsonBytes.
std::size_t BodyCap(const ServiceOptions& options, const std::string& path);

}  // namespace cloudsim
