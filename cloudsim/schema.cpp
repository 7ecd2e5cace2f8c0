#include "cloudsim/schema.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace cloudsim {

void CreateCentralSchema(Database& db) {
    db.Exec(R"sql(
CREATE TABLE partner_info (
    user_phone TEXT PRIMARY KEY, user_name TEXT, p_user_phone TEXT, fwq_ip TEXT,
    can_reg_user_num INTEGER NOT NULL DEFAULT 0, reg_user_num INTEGER NOT NULL DEFAULT 0,
    can_add_mall_num INTEGER NOT NULL DEFAULT 0, add_mall_num INTEGER NOT NULL DEFAULT 0,
    can_add_mall TEXT DEFAULT 'N', can_chg_time TEXT DEFAULT 'N', comp_name TEXT,
    main_url TEXT, oem_yn TEXT DEFAULT 'N', shop_url_to_yn TEXT DEFAULT 'N', shop_url TEXT,
    state TEXT DEFAULT '正常', creat_time DATETIME);
CREATE TABLE user_list (
    user_phone TEXT PRIMARY KEY, user_name TEXT, mall_name TEXT, shen TEXT, shi TEXT, qu TEXT,
    address TEXT, bus_type TEXT, bus_memo TEXT, bz_memo TEXT, nf_money TEXT, soft_bb TEXT,
    partner_phone TEXT, user_ip TEXT, db_name TEXT, oem_yn TEXT, creat_time DATETIME,
    last_login_time DATETIME, chg_time DATETIME);
CREATE VIEW v_user_list AS
    SELECT u.*, p.user_name AS partner_name, p.p_user_phone AS p_user_phone
    FROM user_list u LEFT JOIN partner_info p ON p.user_phone = u.partner_phone;
CREATE TABLE area (id INTEGER PRIMARY KEY, name TEXT NOT NULL, pid INTEGER NOT NULL,
                   level_type INTEGER NOT NULL);
CREATE INDEX area_name ON area(name);
CREATE INDEX area_parent ON area(pid, level_type);
CREATE TABLE cloud_fwq_list (
    fwq_ip TEXT PRIMARY KEY, state TEXT, memo TEXT, reg_yn TEXT,
    sell_sql_update_fiel_path TEXT, plugins_file_path TEXT, ys_phone_no TEXT,
    chg_time DATETIME);
)sql");
    CreateCentralIndexes(db);
}

void CreateCentralIndexes(Database& db) {
    // The merchant list: newest first with the owner beside the time, so that walking the
    // order tests ownership without reading the rows; the owner, the parent partner; the
    // columns an exact search compares (user_phone is the key).
    db.Exec(R"sql(
CREATE INDEX IF NOT EXISTS user_list_partner ON user_list(partner_phone);
CREATE INDEX IF NOT EXISTS user_list_creat_partner ON user_list(creat_time, partner_phone);
CREATE INDEX IF NOT EXISTS user_list_user_name ON user_list(user_name);
CREATE INDEX IF NOT EXISTS user_list_mall_name ON user_list(mall_name);
CREATE INDEX IF NOT EXISTS partner_info_parent ON partner_info(p_user_phone);
)sql");
}

void CreateAuthSchema(Database& db) {
    db.Exec(R"sql(
CREATE TABLE partner_password (user_phone TEXT PRIMARY KEY, psw_hash TEXT NOT NULL);
CREATE TABLE token (
    digest TEXT PRIMARY KEY, kind TEXT NOT NULL, phone TEXT NOT NULL, db_name TEXT,
    server TEXT, issuer TEXT, expires INTEGER NOT NULL);
)sql");
}

void CreateServerSchema(Database& db) {
    db.Exec(R"sql(
CREATE TABLE reg_info (
    user_phone TEXT PRIMARY KEY, bus_type TEXT, mall_name TEXT, user_name TEXT, bus_memo TEXT,
    shen TEXT, shi TEXT, qu TEXT, address TEXT, main_url TEXT, gg_url TEXT, gg_ty_yn TEXT,
    shop_url TEXT, shop_url_to_yn TEXT, oem_yn TEXT, user_type TEXT, partner_phone TEXT,
    db_name TEXT, creat_time DATETIME, chg_time DATETIME);
CREATE TABLE db_ver_info (id INTEGER PRIMARY KEY CHECK (id = 1), db_ver INTEGER NOT NULL,
                          chg_time DATETIME);
INSERT INTO db_ver_info VALUES (1, 1, getdate());
)sql");
}

void CreateMerchantSchema(Database& db) {
    db.Exec(R"sql(
CREATE TABLE mall_info (
    mall_id TEXT PRIMARY KEY, mall_name TEXT, area_id TEXT, cls_id TEXT, address TEXT, tel TEXT,
    email TEXT, dr_price_zk_value TEXT, dc_price_way TEXT, mj TEXT, img_url TEXT, dw_adr TEXT,
    latiude TEXT, longitude TEXT, online_show TEXT, online_sale_yn TEXT, online_gl_kc_yn TEXT,
    qs_money TEXT, sh_money TEXT, sh_money_to_zero_money TEXT, sh_memo TEXT, sh_fw_km TEXT,
    ts_phone1 TEXT, ts_phone2 TEXT, asc_desc TEXT, user_memo TEXT, user1_id TEXT,
    user2_id TEXT, chg_user_id TEXT, state TEXT, fy_money MONEY, stop_time DATETIME,
    zb_xf_yn TEXT DEFAULT 'N', shen TEXT, shi TEXT, qu TEXT, store_memo TEXT, bus_time TEXT,
    bus_state TEXT, creat_time DATETIME, chg_time DATETIME);
CREATE TABLE user_info (
    user_id TEXT PRIMARY KEY, user_name TEXT, user_psw TEXT, mall_id TEXT, state TEXT,
    creat_time DATETIME, chg_time DATETIME);
CREATE TABLE online_skzh_info (
    id INTEGER PRIMARY KEY, zh_name TEXT NOT NULL, mall_id TEXT NOT NULL, creat_person TEXT,
    creat_time DATETIME, app_id TEXT, app_secret TEXT, app_mall_id TEXT, zh_user_name TEXT,
    zh_user_phone TEXT, user_memo TEXT, mr_mark TEXT DEFAULT '否', t_from TEXT,
    chg_person TEXT, chg_person_phone TEXT, chg_time DATETIME, UNIQUE (zh_name, mall_id));
)sql");
}

std::unique_ptr<Database> CreateDatabaseFile(const std::filesystem::path& file, bool durable) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) throw SqliteError("database exists: " + file.string());
    // Created private; SQLite gives its -wal and -shm files the same mode.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw SqliteError("cannot create " + file.string());
    ::close(fd);
    auto db = std::make_unique<Database>(file, true);
    if (!durable) db->Exec("PRAGMA synchronous=OFF");
    db->Exec("PRAGMA journal_mode=WAL");
    return db;
}

void MakePrivate(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::permissions(dir, fs::perms::owner_all);
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_symlink()) continue;
        fs::permissions(entry.path(), entry.is_directory()
                                          ? fs::perms::owner_all
                                          : fs::perms::owner_read | fs::perms::owner_write);
    }
}

std::string MerchantDbName(const std::string& phone) {
    std::string name = "qvSell";
    for (char c : phone)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) name += c;
    return name;
}

void InsertMerchantListRow(Database& central, const MerchantRecord& m, const std::string& server,
                           const std::string& dbName) {
    Statement s = central.Prepare(
        "INSERT INTO user_list (user_phone, user_name, mall_name, shen, shi, qu, address, "
        "bus_type, bus_memo, bz_memo, nf_money, soft_bb, partner_phone, user_ip, db_name, "
        "oem_yn, creat_time, last_login_time, chg_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, coalesce(?17, getdate()), ?18, getdate())");
    s.Bind(1, m.user_phone).Bind(2, m.user_name).Bind(3, m.mall_name).Bind(4, m.shen);
    s.Bind(5, m.shi).Bind(6, m.qu).Bind(7, m.address).Bind(8, m.bus_type).Bind(9, m.bus_memo);
    s.Bind(10, m.bz_memo).Bind(11, m.nf_money).Bind(12, m.soft_bb).Bind(13, m.partner_phone);
    s.Bind(14, server).Bind(15, dbName).Bind(16, m.oem_yn);
    if (m.creat_time.empty())
        s.BindNull(17);
    else
        s.Bind(17, m.creat_time);
    if (m.last_login_time.empty())
        s.BindNull(18);
    else
        s.Bind(18, m.last_login_time);
    s.Run();
}

void InsertRegInfoRow(Database& serverDb, const MerchantRecord& m, const std::string& dbName) {
    Statement s = serverDb.Prepare(
        "INSERT INTO reg_info (user_phone, bus_type, mall_name, user_name, bus_memo, shen, shi, "
        "qu, address, main_url, gg_url, gg_ty_yn, shop_url, shop_url_to_yn, oem_yn, user_type, "
        "partner_phone, db_name, creat_time, chg_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, coalesce(?19, getdate()), getdate())");
    s.Bind(1, m.user_phone).Bind(2, m.bus_type).Bind(3, m.mall_name).Bind(4, m.user_name);
    s.Bind(5, m.bus_memo).Bind(6, m.shen).Bind(7, m.shi).Bind(8, m.qu).Bind(9, m.address);
    s.Bind(10, m.main_url).Bind(11, m.gg_url).Bind(12, m.gg_ty_yn).Bind(13, m.shop_url);
    s.Bind(14, m.shop_url_to_yn).Bind(15, m.oem_yn).Bind(16, m.soft_bb).Bind(17, m.partner_phone);
    s.Bind(18, dbName);
    if (m.creat_time.empty())
        s.BindNull(19);
    else
        s.Bind(19, m.creat_time);
    s.Run();
}

void CreateMerchantDatabase(const std::filesystem::path& file, const MerchantRecord& m,
                            bool durable) {
    auto owner = CreateDatabaseFile(file, durable);
    Database& db = *owner;
    CreateMerchantSchema(db);
    InTransaction(db, [&] {
        Statement store = db.Prepare(
            "INSERT INTO mall_info (mall_id, mall_name, area_id, cls_id, address, shen, shi, qu, "
            "state, fy_money, stop_time, zb_xf_yn, chg_user_id, creat_time, chg_time) VALUES "
            "('00010001', ?1, '0001', '0001', ?2, ?3, ?4, ?5, '正常', 36.5, "
            "datetime(coalesce(?6, getdate()), '+1 year'), 'N', '1001', "
            "coalesce(?6, getdate()), getdate())");
        store.Bind(1, m.mall_name).Bind(2, m.address).Bind(3, m.shen).Bind(4, m.shi);
        store.Bind(5, m.qu);
        if (m.creat_time.empty())
            store.BindNull(6);
        else
            store.Bind(6, m.creat_time);
        store.Run();
        Statement account = db.Prepare(
            "INSERT INTO user_info (user_id, user_name, user_psw, mall_id, state, creat_time) "
            "VALUES ('1001', '管理员', '', '00010001', '正常', getdate())");
        account.Run();
    });
}

}  // namespace cloudsim
