/*
 * Settles the merchant databases an interrupted registration left behind when the cloud starts.
 * For each cloud server it lists the .db files in that server's directory and looks up each
 * merchant name in the central user_list for that server. A registered file in place is kept, and
 * a registered file under a temporary name is renamed into place when nothing is there yet. Any
 * other database file is deleted, and when it had no registration its reg_info row goes too. Files
 * that still carry the temporary mark, such as orphaned journals, are then removed.
 */
#include "cloudsim/merchant_recovery.h"

#include <system_error>
#include <vector>

#include "cloudsim/credentials.h"
#include "cloudsim/schema.h"
#include "cloudsim/sqlite_db.h"

namespace cloudsim {
namespace fs = std::filesystem;
namespace {

// Inserted between the stem and a random suffix; a stem containing it marks a database that still
// has its temporary name.
constexpr std::string_view kTempMark = ".registering.";

// Deletes the database and its SQLite side files; errors land in ec and are ignored, so a missing
// file does not count as a failure.
void RemoveDatabase(const fs::path& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(file.string() + suffix, ec);
}

}  // namespace

// For shop.db this gives shop.registering.<first 12 characters of a new token>.db, in the same
// directory.
fs::path TemporaryMerchantDbPath(const fs::path& dbFile) {
    return dbFile.parent_path() /
           (dbFile.stem().string() + std::string(kTempMark) + NewToken().substr(0, 12) + ".db");
}

void RecoverMerchantDatabases(const WorldConfig& world,
                              const std::function<void(const std::string&)>& log) {
    auto say = [&](const std::string& line) {
        if (log) log("cloudsim: " + line);
    };
    Database central(world.CentralDbPath());
    for (const std::string& server : world.serverAddresses) {
        const fs::path dir = world.ServerDir(server);
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".db" && it->is_regular_file(ec))
                files.push_back(it->path());
        for (const fs::path& file : files) {
            const std::string stem = file.stem().string();
            if (stem == "qvUserList") continue;
            // For a temporary name, the merchant name is the part before the mark; for an in-place
            // name, npos keeps the whole stem.
            const std::size_t mark = stem.find(kTempMark);
            const std::string dbName = stem.substr(0, mark);
            Statement row = central.Prepare(
                "SELECT 1 FROM user_list WHERE db_name = ?1 COLLATE NOCASE AND user_ip = ?2");
            row.Bind(1, dbName).Bind(2, server);
            const bool registered = row.Step();
            const fs::path inPlace = dir / (dbName + ".db");
            if (registered && mark == std::string::npos) continue;
            // A registered temporary copy is moved into place only when no in-place file exists;
            // its write-ahead log moves with it and its shared-memory file is dropped.
            if (registered && !fs::exists(inPlace, ec)) {
                for (const char* suffix : {"", "-wal"})
                    if (fs::exists(file.string() + suffix, ec))
                        fs::rename(file.string() + suffix, inPlace.string() + suffix, ec);
                fs::remove(file.string() + "-shm", ec);
                say("adopted the merchant database " + inPlace.string() +
                    " left under a temporary name (its registration had committed)");
                continue;
            }
            // Reached by every unregistered file, and by a registered temporary copy whose
            // in-place file already exists.
            RemoveDatabase(file);
            if (!registered) {
                Database users(dir / "qvUserList.db");
                users.Prepare("DELETE FROM reg_info WHERE db_name = ?1 COLLATE NOCASE")
                    .Bind(1, dbName)
                    .Run();
            }
            say("removed the merchant database " + file.string() +
                (registered ? " (a second copy of a registered one)" : " (no registration row)"));
        }
        // Journals of a temporary database whose file is gone.
        std::vector<fs::path> leftovers;
        // The directory is listed a second time because the loop above may have renamed or removed
        // files.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().find(kTempMark) != std::string::npos)
                leftovers.push_back(it->path());
        for (const fs::path& file : leftovers)
            fs::remove(file, ec);
    }
}

}  // namespace cloudsim
