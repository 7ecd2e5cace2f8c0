#pragma once

// Merchant databases are made under a temporary name and renamed into place once their
// registration has committed; what a kill left behind is settled when the cloud starts.

#include <filesystem>
#include <functional>
#include <string>

#include "cloudsim/world.h"

namespace cloudsim {

// Where the database for dbFile is made before it is put in place (beside it, a name of its
// own that no lookup of a merchant database takes).
std::filesystem::path TemporaryMerchantDbPath(const std::filesystem::path& dbFile);

// For every cloud server of world: a merchant database, in place or under its temporary name,
// whose registration row (the central merchant list's, naming that server) exists is kept, or
// put in place; one without is removed, with the server's record of it. One log line for each.
void RecoverMerchantDatabases(const WorldConfig& world,
                              const std::function<void(const std::string&)>& log);

}  // namespace cloudsim
