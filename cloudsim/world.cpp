/*
 * Builds and reads a world. InitWorld checks the options, creates the folder tree, fills the
 * central, auth and per-server databases from one seeded generator, and writes world.json last.
 * LoadWorld reads world.json back and runs its addresses through the same checks. Because every
 * random value comes from a single std::mt19937, the order of draws inside InitWorld decides which
 * world a given seed produces. The built-in area table gives each merchant a province, a city and
 * a district.
 */
#include "cloudsim/world.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "cloudsim/credentials.h"
#include "cloudsim/schema.h"
#include "cloudsim/sqlite_db.h"

namespace cloudsim {

// The province, city and district list, built into the program (cloudsim/data/areas.tsv).
extern const unsigned char kAreasTsv[];
// ParseAreas reads exactly this many bytes from kAreasTsv and does not look for a terminator.
extern const std::size_t kAreasTsvSize;

namespace fs = std::filesystem;

namespace {

// One row of the area table. pid is the id of the parent area, and level 3 marks a district, the
// only level a merchant is placed in.
struct Area {
    std::int64_t id;
    std::string name;
    std::int64_t pid;
    int level;
};

// Splits the table into lines of four tab-separated fields: id, name, parent id and level. Empty
// lines and '#' lines are skipped. A line with fewer fields throws and quotes the line, and
// std::stoll or std::stoi throws on a field that is not a number.
std::vector<Area> ParseAreas() {
    std::vector<Area> areas;
    std::istringstream in(std::string(reinterpret_cast<const char*>(kAreasTsv), kAreasTsvSize));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string id, name, pid, level;
        if (!std::getline(fields, id, '\t') || !std::getline(fields, name, '\t') ||
            !std::getline(fields, pid, '\t') || !std::getline(fields, level, '\t'))
            throw std::runtime_error("bad area line: " + line);
        areas.push_back({std::stoll(id), name, std::stoll(pid), std::stoi(level)});
    }
    return areas;
}

// Names that look like the merchants a partner signs up: small shops and restaurants.
constexpr const char* kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                     "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗",
                                     "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹"};
constexpr const char* kGivenNames[] = {"伟", "芳",   "娜",   "秀英", "敏",   "静",  "丽",   "强",
                                       "磊", "军",   "洋",   "勇",   "艳",   "杰",  "娟",   "涛",
                                       "明", "超",   "秀兰", "霞",   "平",   "刚",  "桂英", "建华",
                                       "文", "海燕", "志强", "晓东", "春梅", "国庆"};
constexpr const char* kShopWords[] = {
    "鑫源", "好又多",   "佳乐",   "福满堂", "金福", "万家", "优品", "百味", "老街",   "阿香",
    "小胖", "鲜果时光", "一点点", "乐购",   "惠民", "聚福", "红星", "天天", "新概念", "悦来"};

// The industry and memo go into the merchant's record, the suffix ends the shop name, and catering
// chooses between the two soft_bb values.
struct Trade {
    const char* industry;
    const char* suffix;
    const char* memo;
    bool catering;
};
constexpr Trade kTrades[] = {
    {"饮品奶茶", "奶茶店", "奶茶、果茶、咖啡", true},
    {"中式餐厅", "饭庄", "家常菜、湘菜", true},
    {"西式餐厅", "西餐厅", "牛排、意面", true},
    {"火锅店", "火锅", "川味火锅", true},
    {"果蔬生鲜", "生鲜超市", "水果、蔬菜、肉禽", false},
    {"便利店", "便利店", "日用百货、饮料零食", false},
    {"小型超市", "超市", "粮油副食、日化", false},
    {"休闲食品", "零食铺", "坚果炒货、糕点", false},
    {"烟酒糖茶", "烟酒行", "烟酒、茶叶", false},
    {"母婴用品", "母婴店", "奶粉、童装", false},
    {"化妆品", "美妆", "护肤品、彩妆", false},
    {"服装鞋帽", "服饰", "女装、鞋包", false},
    {"宠物店", "宠物生活馆", "宠物食品、洗护", false},
};
constexpr const char* kStreets[] = {"人民路", "解放路", "中山路", "建设路", "和平路",
                                    "新华街", "文化路", "胜利街", "朝阳路", "长江路"};

// Draws one element uniformly. Each call consumes one value from rng, so adding or removing a call
// changes every later draw for a seed.
template <typename T, std::size_t N>
const T& Pick(std::mt19937& rng, const T (&items)[N]) {
    return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

// Gives local time secondsBack seconds before now as 'YYYY-MM-DD HH:MM:SS', which is 19 characters
// and fits buf.
std::string TimeText(std::int64_t secondsBack) {
    std::time_t t = std::time(nullptr) - secondsBack;
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

struct Partner {
    DemoLogin login;
    std::string name, parent, server, company;
    int canReg, canMall;
    const char* canAddMall;
    const char* canChgTime;
};

// Writes the partner row to the central database and the password hash to the auth database.
// regCount fills both the registered and added counts, so this runs only after the merchant loop
// has counted them.
void InsertPartner(Database& central, Database& auth, const Partner& p, int regCount) {
    Statement s = central.Prepare(
        "INSERT INTO partner_info (user_phone, user_name, p_user_phone, fwq_ip, "
        "can_reg_user_num, reg_user_num, can_add_mall_num, add_mall_num, can_add_mall, "
        "can_chg_time, comp_name, main_url, oem_yn, shop_url_to_yn, shop_url, creat_time) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'N', 'N', ?13, getdate())");
    s.Bind(1, p.login.phone).Bind(2, p.name).Bind(3, p.parent).Bind(4, p.server);
    s.Bind(5, std::int64_t{p.canReg}).Bind(6, std::int64_t{regCount});
    s.Bind(7, std::int64_t{p.canMall}).Bind(8, std::int64_t{regCount});
    s.Bind(9, p.canAddMall).Bind(10, p.canChgTime).Bind(11, p.company);
    s.Bind(12, "http://www.example.com/" + p.login.phone);
    s.Bind(13, "http://shop.example.com/");
    s.Run();
    Statement a = auth.Prepare("INSERT INTO partner_password VALUES (?1, ?2)");
    a.Bind(1, p.login.phone).Bind(2, HashPassword(p.login.password));
    a.Run();
}

// Keeps only the addresses and the operator phone. The seed, merchant count and other options are
// not saved.
void WriteWorldFile(const fs::path& dir, const WorldOptions& o) {
    nlohmann::json j;
    j["central"] = o.centralAddress;
    j["servers"] = o.serverAddresses;
    j["operator_phone"] = o.operatorPhone;
    std::ofstream out(dir / "world.json");
    out << j.dump(2) << '\n';
    if (!out) throw std::runtime_error("cannot write " + (dir / "world.json").string());
}

void CheckOptions(const WorldOptions& o) {
    if (!(o.allowRemote ? IsIpv4Address(o.centralAddress) : IsLoopbackAddress(o.centralAddress)))
        throw std::runtime_error("not a loopback address: " + o.centralAddress);
    if (o.serverAddresses.empty()) throw std::runtime_error("no cloud server address");
    std::set<std::string> seen{o.centralAddress};
    for (const auto& a : o.serverAddresses) {
        if (!(o.allowRemote ? IsIpv4Address(a) : IsLoopbackAddress(a)))
            throw std::runtime_error("not a loopback address: " + a);
        if (!seen.insert(a).second) throw std::runtime_error("address given twice: " + a);
    }
    if (o.operatorPhone.empty() ||
        o.operatorPhone.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("the operator's phone must be digits: " + o.operatorPhone);
    if (o.merchantCount < 0 || o.merchantCount > 100000)
        throw std::runtime_error("merchant count out of range");
}

}  // namespace

// These file names must match the ones InitWorld creates. ServerDir and FilesRoot use the address
// text as a folder name, and the address checks limit that text to digits and dots.
fs::path WorldConfig::CentralDbPath() const {
    return dir / "central" / "zaRorudIdodiv.db";
}
fs::path WorldConfig::AuthDbPath() const {
    return dir / "central" / "auth.db";
}
fs::path WorldConfig::ServerDir(const std::string& address) const {
    return dir / "servers" / address;
}
fs::path WorldConfig::FilesRoot(const std::string& address) const {
    return dir / "files" / address;
}
bool WorldConfig::IsServer(const std::string& address) const {
    return std::find(serverAddresses.begin(), serverAddresses.end(), address) !=
           serverAddresses.end();
}

bool IsIpv4Address(const std::string& address) {
    int parts[4];
    char tail;
    if (std::sscanf(address.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3],
                    &tail) != 4)
        return false;
    for (int p : parts)
        if (p < 0 || p > 255) return false;
    return address.find_first_not_of("0123456789.") == std::string::npos;
}

bool IsLoopbackAddress(const std::string& address) {
    return IsIpv4Address(address) && address.rfind("127.", 0) == 0;
}

// Any JSON error, whether bad syntax, a missing key or a wrong type, becomes std::runtime_error.
// The WorldOptions built here exist only to reuse CheckOptions. Its merchantCount keeps the
// default, so in practice only the addresses and the phone are checked.
WorldConfig LoadWorld(const fs::path& dir, bool allowRemote) {
    std::ifstream in(dir / "world.json");
    if (!in) throw std::runtime_error("no world in " + dir.string() + " (run cloudsim --init)");
    WorldConfig c;
    c.dir = dir;
    try {
        nlohmann::json j = nlohmann::json::parse(in);
        c.centralAddress = j.at("central").get<std::string>();
        c.serverAddresses = j.at("servers").get<std::vector<std::string>>();
        c.operatorPhone = j.at("operator_phone").get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("malformed world.json: " + std::string(e.what()));
    }
    WorldOptions check;
    check.centralAddress = c.centralAddress;
    check.serverAddresses = c.serverAddresses;
    check.operatorPhone = c.operatorPhone;
    check.allowRemote = allowRemote;
    CheckOptions(check);
    return c;
}

// Nothing is created until the options pass and the folder is shown to be empty or absent. The
// databases commit before world.json is written, so a failure before that point leaves no
// world.json. Returns the logins in the order operator, partner, sub-partner.
std::vector<DemoLogin> InitWorld(const fs::path& dir, const WorldOptions& options) {
    CheckOptions(options);
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_empty(dir, ec))
        throw std::runtime_error("folder is not empty: " + dir.string());
    WorldConfig c;
    c.dir = dir;
    c.centralAddress = options.centralAddress;
    c.serverAddresses = options.serverAddresses;
    c.operatorPhone = options.operatorPhone;
    fs::create_directories(dir / "central");
    for (const auto& s : c.serverAddresses) {
        fs::create_directories(c.ServerDir(s));
        fs::create_directories(c.FilesRoot(s));
    }
    MakePrivate(dir);

    std::mt19937 rng(options.seed);
    const std::vector<Area> areas = ParseAreas();

    auto centralOwner = CreateDatabaseFile(c.CentralDbPath(), false);
    auto authOwner = CreateDatabaseFile(c.AuthDbPath(), false);
    Database& central = *centralOwner;
    Database& auth = *authOwner;
    CreateCentralSchema(central);
    CreateAuthSchema(auth);
    std::vector<std::unique_ptr<Database>> servers;
    for (const auto& s : c.serverAddresses) {
        servers.push_back(CreateDatabaseFile(c.ServerDir(s) / "qvUserList.db", false));
        CreateServerSchema(*servers.back());
    }
    // The whole fill runs in one transaction per database. At the end the servers commit first,
    // then auth, then central.
    central.Exec("BEGIN");
    auth.Exec("BEGIN");
    for (auto& s : servers)
        s->Exec("BEGIN");

    {
        Statement ins = central.Prepare("INSERT INTO area VALUES (?1, ?2, ?3, ?4)");
        for (const Area& a : areas) {
            ins.Bind(1, a.id).Bind(2, a.name).Bind(3, a.pid).Bind(4, std::int64_t{a.level});
            ins.Run();
            ins.Reset();
        }
    }
    // The third value is 'N' only for the last of two or more servers: three servers give Y, Y, N,
    // and a single server gives Y. The phone is 188 followed by the 1-based index padded to eight
    // digits, so server 1 gets 18800000001.
    for (std::size_t i = 0; i < c.serverAddresses.size(); ++i) {
        Statement s = central.Prepare(
            "INSERT INTO cloud_fwq_list VALUES (?1, '正常', ?2, ?3, ?4, ?5, ?6, getdate())");
        s.Bind(1, c.serverAddresses[i]).Bind(2, "演示云服务器" + std::to_string(i + 1));
        s.Bind(3, i + 1 == c.serverAddresses.size() && i > 0 ? "N" : "Y");
        s.Bind(4, "zorode\\updateQvSellSql").Bind(5, "zorode\\plugins");
        std::string phone = std::to_string(i + 1);
        phone = "188" + std::string(phone.size() < 8 ? 8 - phone.size() : 0, '0') + phone;
        // With three servers or more, the first has no demonstration phone: the flag reset
        // passes it by.
        if (i == 0 && c.serverAddresses.size() >= 3) phone.clear();
        s.Bind(6, phone);
        s.Run();
    }

    const std::string& s0 = c.serverAddresses.front();
    const std::string& sLast = c.serverAddresses.back();
    // regCount and the owner choice both index this order. Index 0 is the operator, with no
    // parent, on the last server. Index 1 is the partner, whose parent is the operator, on the
    // first server. Index 2 is the sub-partner, whose parent is the partner, on the last server.
    std::vector<Partner> partners = {
        {{"operator", options.operatorPhone, "Operator@1880"},
         "云服务运营",
         "",
         sLast,
         "云店通运营中心",
         100000,
         100000,
         "Y",
         "Y"},
        {{"partner", "13900001880", "Partner@1880"},
         "陈建华",
         options.operatorPhone,
         s0,
         "华南云店科技有限公司",
         500,
         1000,
         "Y",
         "Y"},
        {{"subpartner", "13900002880", "Subpartner@1880"},
         "李晓东",
         "13900001880",
         sLast,
         "东莞晓东软件服务部",
         100,
         200,
         "N",
         "Y"},
    };

    // Merchants: half the partner's, a third the sub-partner's, the rest the operator's own.
    std::set<std::string> phones;
    std::vector<int> regCount(partners.size(), 0);
    std::vector<const Area*> districts;
    std::map<std::int64_t, const Area*> byId;
    for (const Area& a : areas) {
        byId[a.id] = &a;
        if (a.level == 3) districts.push_back(&a);
    }
    for (int n = 0; n < options.merchantCount; ++n) {
        // n % 6 of 0, 1 or 2 gives the partner, 3 or 4 the sub-partner, and 5 the operator. For n
        // = 0..5 the owners are 1, 1, 1, 2, 2, 0.
        const std::size_t owner = options.partnerOwnsAll ? 1 : n % 6 < 3 ? 1 : n % 6 < 5 ? 2 : 0;
        const Partner& p = partners[owner];
        MerchantRecord m;
        // Redraws until the 11-digit number (a 3-digit prefix plus 8 zero-padded digits) is new,
        // so no two merchants share a phone.
        do {
            char phone[16];
            static constexpr int kPrefixes[] = {135, 136, 137, 138, 139, 150, 151,
                                                158, 186, 187, 188, 177, 199};
            std::snprintf(phone, sizeof phone, "%d%08d", Pick(rng, kPrefixes),
                          std::uniform_int_distribution<int>(0, 99999999)(rng));
            m.user_phone = phone;
        } while (!phones.insert(m.user_phone).second);
        const Trade& trade = Pick(rng, kTrades);
        m.user_name = std::string(Pick(rng, kSurnames)) + Pick(rng, kGivenNames);
        m.mall_name = std::string(Pick(rng, kShopWords)) + trade.suffix;
        const Area* qu =
            districts[std::uniform_int_distribution<std::size_t>(0, districts.size() - 1)(rng)];
        // Climbs two parents. Where a parent id is missing from the table, the area stands in for
        // its parent, so names can repeat.
        const Area* shi = byId.count(qu->pid) ? byId[qu->pid] : qu;
        const Area* shen = byId.count(shi->pid) ? byId[shi->pid] : shi;
        m.shen = shen->name;
        m.shi = shi->name;
        m.qu = qu->name;
        m.address = std::string(Pick(rng, kStreets)) +
                    std::to_string(std::uniform_int_distribution<int>(1, 399)(rng)) + "号";
        m.bus_type = trade.industry;
        m.bus_memo = trade.memo;
        m.soft_bb = trade.catering ? "餐饮" : "零售";
        m.nf_money = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? "0.00" : "980.00";
        m.partner_phone = p.login.phone;
        m.main_url = "http://www.example.com/" + p.login.phone;
        // Creation is between one hour and three years ago. The last login lies between 60 seconds
        // ago and that age, so it never comes before creation.
        const std::int64_t age =
            std::uniform_int_distribution<std::int64_t>(3600, 3LL * 365 * 86400)(rng);
        m.creat_time = TimeText(age);
        m.last_login_time = TimeText(std::uniform_int_distribution<std::int64_t>(60, age)(rng));
        const std::string dbName = MerchantDbName(m.user_phone);
        // p.server is always the first or the last address, so the search always finds it.
        const std::size_t server = static_cast<std::size_t>(
            std::find(c.serverAddresses.begin(), c.serverAddresses.end(), p.server) -
            c.serverAddresses.begin());
        InsertMerchantListRow(central, m, p.server, dbName);
        InsertRegInfoRow(*servers[server], m, dbName);
        ++regCount[owner];
        // Drawn with or without the databases, so that both kinds of world list the same
        // merchants for a seed.
        const int stores = std::uniform_int_distribution<int>(1, 3)(rng);
        std::vector<int> stopDays;
        for (int k = 2; k <= stores; ++k)
            stopDays.push_back(std::uniform_int_distribution<int>(-200, 700)(rng));
        if (!options.merchantDatabases) continue;
        const fs::path dbFile = c.ServerDir(p.server) / (dbName + ".db");
        CreateMerchantDatabase(dbFile, m, false);

        // Some more stores, and payment accounts for some of them.
        Database merchant(dbFile);
        merchant.Exec("PRAGMA synchronous=OFF");
        // These extra stores get ids 00010002 and 00010003. Store 3 is always marked 停用. Each stop
        // time is offset from now by that store's day count, drawn from -200 to 700.
        for (int k = 2; k <= stores; ++k) {
            Statement s = merchant.Prepare(
                "INSERT INTO mall_info (mall_id, mall_name, area_id, cls_id, state, fy_money, "
                "stop_time, zb_xf_yn, chg_user_id, creat_time, chg_time) VALUES (?1, ?2, '0001', "
                "'0001', ?3, 365, datetime(getdate(), ?4), 'N', '1001', getdate(), getdate())");
            char id[16];
            std::snprintf(id, sizeof id, "0001%04d", k);
            s.Bind(1, id).Bind(2, m.mall_name + "(" + std::to_string(k) + "店)");
            s.Bind(3, k == 3 ? "停用" : "正常");
            // Appending, not "+" + std::string: GCC 12 warns falsely (-Wrestrict) on the latter.
            std::string offset = "+";
            offset += std::to_string(stopDays[static_cast<std::size_t>(k - 2)]);
            offset += " days";
            s.Bind(4, offset);
            s.Run();
        }
        // Every third merchant gets one payment account. Among those, an even n (n divisible by 6)
        // gets the first provider and a secret; otherwise the secret is empty. For phone
        // 13512345678 the ids are fb345678 and demo-secret-5678.
        if (n % 3 == 0) {
            Statement s = merchant.Prepare(
                "INSERT INTO online_skzh_info (zh_name, mall_id, creat_person, creat_time, "
                "app_id, app_secret, app_mall_id, zh_user_name, zh_user_phone, user_memo, "
                "mr_mark, t_from, chg_person, chg_person_phone, chg_time) VALUES (?1, "
                "'00010001', ?2, getdate(), ?3, ?4, ?5, ?6, ?7, '', '是', '电脑端', ?2, ?8, "
                "getdate())");
            const bool fubei = n % 2 == 0;
            s.Bind(1, fubei ? "付呗" : "随行付").Bind(2, p.name);
            s.Bind(3, std::string(fubei ? "fb" : "org") + m.user_phone.substr(5));
            s.Bind(4, fubei ? "demo-secret-" + m.user_phone.substr(7) : std::string());
            s.Bind(5, std::to_string(100000 + n)).Bind(6, m.user_name).Bind(7, m.user_phone);
            s.Bind(8, p.login.phone);
            s.Run();
        }
        // Staff accounts beside the administrator "1001", so the accounts table looks lived in.
        for (int k = 2; k <= 1 + stores; ++k) {
            Statement s = merchant.Prepare(
                "INSERT INTO user_info (user_id, user_name, user_psw, mall_id, state, creat_time) "
                "VALUES (?1, ?2, '', ?3, '正常', getdate())");
            char id[16], mall[16];
            std::snprintf(id, sizeof id, "100%d", k);
            std::snprintf(mall, sizeof mall, "0001%04d", k - 1);
            s.Bind(1, id).Bind(2, std::string(k == 2 ? "店长" : "收银员") + std::to_string(k));
            s.Bind(3, mall);
            s.Run();
        }
    }
    for (std::size_t i = 0; i < partners.size(); ++i)
        InsertPartner(central, auth, partners[i], regCount[i]);

    for (auto& s : servers)
        s->Exec("COMMIT");
    auth.Exec("COMMIT");
    central.Exec("COMMIT");
    WriteWorldFile(dir, options);
    MakePrivate(dir);

    std::vector<DemoLogin> logins;
    for (const Partner& p : partners)
        logins.push_back(p.login);
    return logins;
}

}  // namespace cloudsim
