#pragma once

// The databases of a world: their tables, and the rows a new merchant brings.

#include <filesystem>
#include <memory>
#include <string>

#include "cloudsim/sqlite_db.h"

namespace cloudsim {

// Creates the tables of each kind of database in a connection to a new, empty file.
void CreateCentralSchema(Database& db);
void CreateAuthSchema(Database& db);
void CreateServerSchema(Database& db);
void CreateMerchantSchema(Database& db);
// The central indexes alone (kept if present): worlds written before an index came get it.
void CreateCentralIndexes(Database& db);

// Opens a new database file in WAL mode (the file must not exist). Without durable, the
// connection does not wait for the disk (for writing a whole world at once).
std::unique_ptr<Database> CreateDatabaseFile(const std::filesystem::path& file,
                                             bool durable = true);

// Makes dir and everything under it the owner's alone (folders 0700, files 0600): the world
// holds password hashes, token digests and payment secrets.
void MakePrivate(const std::filesystem::path& dir);

struct MerchantRecord {
    std::string user_phone;
    std::string user_name;
    std::string mall_name;
    std::string shen, shi, qu, address;
    std::string bus_type, bus_memo, bz_memo;
    std::string nf_money = "0.00";
    std::string soft_bb = "零售";  // "零售" or "餐饮"
    std::string partner_phone;
    std::string main_url, gg_url, gg_ty_yn = "N", shop_url, shop_url_to_yn = "N";
    std::string oem_yn = "N";
    std::string creat_time;  // empty: now
    std::string last_login_time;
};

// The merchant's database name: only ASCII letters and digits, so statements may carry it bare.
std::string MerchantDbName(const std::string& phone);

// The merchant's rows: in the central merchant list, in the registration records of its
// server, and its own database file (first store "00010001", account "1001").
void InsertMerchantListRow(Database& central, const MerchantRecord& m, const std::string& server,
                           const std::string& dbName);
void InsertRegInfoRow(Database& serverDb, const MerchantRecord& m, const std::string& dbName);
void CreateMerchantDatabase(const std::filesystem::path& file, const MerchantRecord& m,
                            bool durable = true);

}  // namespace cloudsim
