#pragma once

// A world: the central host and the cloud servers, each an address, and the folder that holds
// their databases and uploaded files.
//
// Folder layout:
//   world.json                      addresses and the operator's phone
//   central/zaRorudIdodiv.db        merchant list, partners, areas, server list
//   central/auth.db                 password hashes and tokens (no statement can name it)
//   servers/<address>/qvUserList.db registration records and the update flag of that server
//   servers/<address>/<db>.db       one database per merchant on that server
//   files/<address>/...             files uploaded to that server

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cloudsim {

inline constexpr const char* kDefaultOperatorPhone = "4008001880";
inline constexpr const char* kCentralDb = "zaRorudIdodiv";
inline constexpr const char* kServerDb = "qvUserList";

struct DemoLogin {
    std::string role;  // "operator", "partner", "subpartner"
    std::string phone;
    std::string password;
};

struct WorldOptions {
    std::string centralAddress = "127.0.0.1";
    std::vector<std::string> serverAddresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::string operatorPhone = kDefaultOperatorPhone;
    int merchantCount = 300;
    // Off: merchants get no database of their own (nor stores, accounts or payment accounts),
    // only their rows in the merchant list and in their server's records, so a list of
    // 100,000 is written in seconds. The list is the one the same seed gives with them.
    bool merchantDatabases = true;
    // Every merchant is the partner's, not half of them (the list of one large partner).
    bool partnerOwnsAll = false;
    std::uint32_t seed = 20200829;  // the same options give the same world
    // Addresses outside 127.0.0.0/8: the services' requests carry no credential (see
    // cloudsim/README.md), so only for a trusted network.
    bool allowRemote = false;
};

struct WorldConfig {
    std::filesystem::path dir;
    std::string centralAddress;
    std::vector<std::string> serverAddresses;
    std::string operatorPhone;

    std::filesystem::path CentralDbPath() const;
    std::filesystem::path AuthDbPath() const;
    std::filesystem::path ServerDir(const std::string& address) const;
    std::filesystem::path FilesRoot(const std::string& address) const;
    bool IsServer(const std::string& address) const;
};

// Writes a fresh world into dir (which must be empty or absent) and returns the demo logins.
// Throws std::runtime_error naming what went wrong.
std::vector<DemoLogin> InitWorld(const std::filesystem::path& dir, const WorldOptions& options);

// Reads dir/world.json. Throws std::runtime_error when it is missing or malformed, or names
// an address outside 127.0.0.0/8 without allowRemote.
WorldConfig LoadWorld(const std::filesystem::path& dir, bool allowRemote = false);

// True for a dotted IPv4 address (in 127.0.0.0/8).
bool IsIpv4Address(const std::string& address);
bool IsLoopbackAddress(const std::string& address);

}  // namespace cloudsim
