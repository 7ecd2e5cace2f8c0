// Sends arbitrary requests to the services of a small demo world, as each of its hosts would
// receive them. The first byte picks the host, the second the service and whether the rest is
// the body as sent or the pieces of one the tool would build, so that Base64, tokens and
// parcels are no wall:
//   envelope services: "METHOD\nPHONE\n<inner JSON>"   data service: "<inner JSON>"
//   upload: "FILE NAME\n<content>"   raw upload: "Content-Type\n<body>"   other: "path\n<body>"
// In the built forms @P@, @M@, @U@ and @D@ stand for a partner token, a merchant token, that
// merchant's phone and its database name.
//
// Whatever comes in, the reply must be one the service can give (status, content type, JSON or
// a packet the tool reads) and never an internal error, must name no file of the world nor
// carry a password hash, and an upload must change nothing outside the host's own files,
// leaving a file only when it says it succeeded.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloudsim/cloud_service.h"
#include "cloudsim/sqlite_db.h"
#include "cloudsim/world.h"
#include "platform/client_dataset.h"
#include "platform/data_packet.h"
#include "platform/memory_stream.h"
#include "service/remote_sql.h"
#include "transfer/NXMultipart.h"
#include "transfer/nxparcel.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kCentral = "127.0.0.1";
constexpr const char* kServers[] = {"127.0.0.2", "127.0.0.3"};
constexpr const char* kStranger = "127.0.0.9";
constexpr const char* kRegistration = "/qvRegApi.asq";
constexpr const char* kStore = "/qvSellMangerApi.asq";
constexpr const char* kData = "/qvSellGetDataApi.asq";
constexpr const char* kUpload = "/upfile.asq";
constexpr const char* kBoundary = "----0FA1B2C3120000000_qb_boundary";
// Past these the served world is put back as it was made: statements grow databases,
// registrations add them.
constexpr std::uintmax_t kMaxWorldBytes = 64u << 20;
constexpr std::size_t kMaxWorldEntries = 200;
constexpr std::size_t kMaxUploads = 48;  // entries under files/

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Fixture {
    fs::path base;      // private temporary folder; its name is in no request
    fs::path pristine;  // the world as made
    fs::path world;     // the world served
    std::unique_ptr<cloudsim::CloudService> service;
    std::string partnerPhone, partnerPassword, partnerToken;
    std::string merchantPhone, merchantDb, merchantToken;
    // The world's folder and the partners' password hashes, also as a packet's wide strings
    // hold them: in no reply. Nothing compares them with request bytes, so no request can
    // have learnt and echoed them.
    std::vector<std::string> needles;
    std::vector<std::string> sources;  // each needle as a request would carry it
    int sinceMeasured = 0;
};

Fixture* fixture = nullptr;

std::string Envelope(const std::string& phone, const std::string& method,
                     const std::string& inner) {
    return json{{"PHONE_NO", phone},
                {"USER_ID", "1001"},
                {"METHOD_NAME", method},
                {"JSON_STR", platform::Base64Encode(inner)},
                {"T_FROM", "qvReg"}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ReplyMember(const cloudsim::ServiceReply& r, const char* key) {
    const json j = json::parse(r.body, nullptr, false);
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                  : std::string();
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_cloud_request: %s\n", what.c_str());
    std::abort();
}

// The world as made, with fresh tokens and a fresh service (and so no login throttling).
void Restore() {
    Fixture& f = *fixture;
    f.service.reset();
    std::error_code ec;
    fs::remove_all(f.world, ec);
    fs::copy(f.pristine, f.world, fs::copy_options::recursive);
    cloudsim::ServiceOptions options;
    options.maxResultBytes = 1u << 20;
    options.statementTime = std::chrono::milliseconds(100);
    options.login.failuresAllowed = 3;
    options.login.delay = std::chrono::milliseconds(1000);
    // Small enough to be reached between two restores.
    options.upload.maxFiles = 20;
    f.service =
        std::make_unique<cloudsim::CloudService>(cloudsim::LoadWorld(f.world), nullptr, options);

    const cloudsim::ServiceReply login = f.service->Handle(
        kCentral, kRegistration, "",
        Envelope(
            "1", "PARTNER_MANGER",
            json{{"OPER", "LOGIN"}, {"USER_PHONE", f.partnerPhone}, {"USER_PSW", f.partnerPassword}}
                .dump()));
    f.partnerToken = ReplyMember(login, "token");
    if (f.partnerToken.empty()) Fail("no partner login: " + login.body);
    {
        cloudsim::Database central(f.world / "central" / "zaRorudIdodiv.db");
        cloudsim::Statement s = central.Prepare(
            "SELECT user_phone, db_name FROM user_list WHERE partner_phone = ?1 AND "
            "user_ip = ?2 ORDER BY user_phone LIMIT 1");
        s.Bind(1, f.partnerPhone).Bind(2, kServers[0]);
        if (!s.Step()) Fail("no merchant of the partner");
        f.merchantPhone = s.Text(0);
        f.merchantDb = s.Text(1);
    }
    const cloudsim::ServiceReply user = f.service->Handle(
        kServers[0], kRegistration, "",
        Envelope(f.partnerPhone, "GET_USER_TOKEN", json{{"PHONE_NO", f.merchantPhone}}.dump()));
    f.merchantToken = ReplyMember(user, "token");
    if (f.merchantToken.empty()) Fail("no merchant token: " + user.body);
}

// Bytes and entries under dir.
std::pair<std::uintmax_t, std::size_t> FolderSize(const fs::path& dir) {
    std::uintmax_t bytes = 0;
    std::size_t entries = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0) continue;
        ++entries;
        if (S_ISREG(st.st_mode)) bytes += static_cast<std::uintmax_t>(st.st_size);
    }
    return {bytes, entries};
}

// Uploads write a new file and rename it into place, so a file added or replaced shows as a
// new name or another inode number in its folder's listing: no entry needs a stat.
struct EntryState {
    bool directory = false;
    ino_t inode = 0;
    bool operator==(const EntryState&) const = default;
};

// Adds every entry under the open folder dir to entries, by its path relative to the world.
void Walk(int dir, const std::string& relative, std::map<std::string, EntryState>& entries) {
    DIR* d = fdopendir(dir);
    if (!d) {
        close(dir);
        return;
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        bool directory = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            directory =
                fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries[path] = {directory, e->d_ino};
        if (directory) {
            const int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (sub >= 0) Walk(sub, path, entries);
        }
    }
    closedir(d);
}

// Every entry of the world, by its path relative to the world folder.
std::map<std::string, EntryState> Snapshot() {
    std::map<std::string, EntryState> entries;
    const int world = open(fixture->world.c_str(), O_RDONLY | O_DIRECTORY);
    if (world >= 0) Walk(world, "", entries);
    return entries;
}

std::string Substituted(std::string text) {
    const Fixture& f = *fixture;
    const std::pair<const char*, const std::string*> names[] = {{"@P@", &f.partnerToken},
                                                                {"@M@", &f.merchantToken},
                                                                {"@U@", &f.merchantPhone},
                                                                {"@D@", &f.merchantDb}};
    for (const auto& [name, value] : names) {
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value->size()))
            text.replace(at, 3, *value);
    }
    return text;
}

// Takes the text up to the next line break off the front of rest.
std::string Line(std::string_view& rest) {
    const std::size_t eol = rest.find('\n');
    const std::string line(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    return line;
}

struct Request {
    std::string address, path, contentType, body;
    // A built upload: the name and content the parcel carried.
    bool builtUpload = false;
    std::string fileName, fileContent;
};

Request Build(const std::uint8_t* data, std::size_t size) {
    static const char* const kHosts[] = {kCentral, kServers[0], kServers[1], kStranger};
    Request q;
    q.address = kHosts[data[0] % 4];
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    switch (data[1] % 9) {
        case 0:
            q.path = kRegistration;
            q.body = rest;
            break;
        case 1:
            q.path = kStore;
            q.body = rest;
            break;
        case 2:
            q.path = kData;
            q.body = rest;
            break;
        case 3:
            q.path = kUpload;
            q.contentType = Line(rest);
            q.body = rest;
            break;
        case 4:
        case 5: {
            q.path = data[1] % 9 == 4 ? kRegistration : kStore;
            const std::string method = Line(rest);
            const std::string phone = Line(rest);
            q.body = Envelope(phone, method, Substituted(std::string(rest)));
            break;
        }
        case 6:
            q.path = kData;
            q.body = json{{"METHOD_NAME", "GET_CDS"},
                          {"POST_JSON", platform::Base64Encode(Substituted(std::string(rest)))},
                          {"PHONE_NO", "jwGetCds"}}
                         .dump();
            break;
        case 7: {
            q.path = kUpload;
            q.builtUpload = true;
            const std::string name = Line(rest);
            platform::MemoryStream content;
            content.Write(rest.data(), static_cast<std::int64_t>(rest.size()));
            nx::TNXParcel parcel;
            Check(parcel.PutStreamGoods("FileContent", &content, 1));
            parcel.PutStringGoods("FileName", name, 1);
            q.fileName = parcel.GetStringGoods("FileName");
            q.fileContent = rest;
            platform::MemoryStream image;
            Check(parcel.SaveToStream(image));
            nx::TNXMultipart multipart;
            multipart.PutStreamField("WEB_Request", image);
            platform::MemoryStream encoded;
            Check(multipart.EncodeToStream(kBoundary, encoded));
            q.body.assign(reinterpret_cast<const char*>(encoded.Bytes().data()),
                          encoded.Bytes().size());
            q.contentType = std::string("multipart/form-data; boundary=") + kBoundary;
            break;
        }
        default:
            q.path = Line(rest);
            q.body = rest;
            break;
    }
    return q;
}

// A plain search: library searches would hand the needle to the fuzzer's comparison tracing.
bool Holds(std::string_view text, std::string_view needle) {
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && text[i + k] == needle[k])
            ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// The request's texts, its encoded members decoded.
std::vector<std::string> Carried(const Request& q) {
    std::vector<std::string> texts{q.path, q.contentType, q.body};
    const json outer = json::parse(q.body, nullptr, false);
    if (!outer.is_object()) return texts;
    for (const char* key : {"JSON_STR", "POST_JSON"}) {
        std::string decoded;
        if (outer.contains(key) && outer[key].is_string() &&
            platform::Base64Decode(outer[key].get<std::string>(), decoded))
            texts.push_back(std::move(decoded));
    }
    return texts;
}

void CheckNothingLeaks(std::string_view text, const std::vector<std::string>& carried) {
    for (std::size_t i = 0; i < fixture->needles.size(); ++i) {
        const bool sent = std::any_of(carried.begin(), carried.end(), [&](const std::string& c) {
            return Holds(c, fixture->sources[i]);
        });
        if (!sent) Check(!Holds(text, fixture->needles[i]));
    }
}

void CheckReply(const Request& q, const cloudsim::ServiceReply& r) {
    const std::vector<std::string> carried = Carried(q);
    const bool known = q.address != kStranger;
    const bool servicePath =
        q.path == kRegistration || q.path == kStore || q.path == kData || q.path == kUpload;
    // In this world nothing fails by itself (one thread, no full disk): an internal error is
    // a request the service did not expect, answered as its own fault.
    if (r.status == 500) Fail("internal error: " + r.outcome);
    Check(r.status == 200 || r.status == 400 || r.status == 404 || r.status == 403 ||
          r.status == 413 || r.status == 507);
    Check((r.status == 404) == (known && !servicePath));
    Check(r.status != 400 || q.path == kData);
    // A full quota (or a link in the storage folder) refuses an upload with a status of its own.
    Check((r.status != 403 && r.status != 413 && r.status != 507) || q.path == kUpload);
    CheckNothingLeaks(r.body, carried);
    CheckNothingLeaks(r.contentType, carried);

    if (r.contentType == "application/json; charset=utf-8") {
        const json j = json::parse(r.body, nullptr, false);
        Check(j.is_object() && j.contains("result") && j.contains("msg") && j["msg"].is_string());
        Check(j["result"] == "sucess" || j["result"] == "fail");
        Check(j["result"] == "fail" || r.status == 200);
    } else if (r.contentType == "application/octet-stream") {
        // A page of rows, as the tool reads it.
        Check(q.path == kData && r.status == 200 && r.outcome == "ok");
        platform::MemoryStream packed, packet;
        packed.Write(r.body.data(), static_cast<std::int64_t>(r.body.size()));
        Check(service::InflateStream(packed, packet, 31));
        CheckNothingLeaks(std::string_view(reinterpret_cast<const char*>(packet.Bytes().data()),
                                           packet.Bytes().size()),
                          carried);
        platform::ClientDataSet ds;
        try {
            ds.LoadFromStream(packet);
        } catch (const std::exception& e) {
            Fail(std::string("a packet the tool cannot read: ") + e.what());
        }
    } else {
        Check(r.contentType == "text/plain; charset=utf-8" && q.path == kUpload);
        Check(r.status == 200 || r.outcome != "ok");
        Check(r.body.starts_with("上传成功") || r.body.starts_with("上传失败"));
        Check(r.body.starts_with("上传失败") == (r.outcome != "ok"));
    }
}

// Nothing outside the host's own files changes; a refused upload leaves no file, and one that
// succeeded left one at most (none when it replaced one): its content where its name says.
void CheckUpload(const Request& q, const cloudsim::ServiceReply& r,
                 const std::map<std::string, EntryState>& before,
                 const std::map<std::string, EntryState>& after) {
    const std::string own = "files/" + q.address;
    auto isOwn = [&](const std::string& path) {
        return path == own || path.starts_with(own + "/");
    };
    const bool succeeded = r.outcome == "ok";
    for (const auto& [path, state] : before) {
        if (isOwn(path)) continue;
        const auto it = after.find(path);
        Check(it != after.end() && it->second == state);
    }
    std::string target = own;
    target += '/';
    for (char c : q.fileName)
        target += c == '\\' ? '/' : c;
    int newFiles = 0;
    for (const auto& [path, state] : after) {
        if (before.count(path)) continue;
        Check(isOwn(path));
        if (state.directory) continue;
        ++newFiles;
        Check(succeeded && (!q.builtUpload || path == target));
    }
    Check(newFiles <= 1);
    if (!succeeded || !q.builtUpload) return;
    std::ifstream in(fixture->world / target, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    Check(in.good() || in.eof());
    Check(stored == q.fileContent);
}

// Keeps the world small, so that each upload's look at it stays quick: put back as made (with
// a fresh service, which counts the upload quota anew) once uploads, statements or
// registrations grew it.
void Tidy(std::size_t uploads) {
    Fixture& f = *fixture;
    bool grown = uploads > kMaxUploads;
    if (++f.sinceMeasured >= 64) {
        f.sinceMeasured = 0;
        const auto [bytes, entries] = FolderSize(f.world);
        grown = grown || bytes > kMaxWorldBytes || entries > kMaxWorldEntries;
    }
    if (!grown) return;
    try {
        Restore();
    } catch (const std::exception& e) {
        Fail(std::string("cannot put the world back: ") + e.what());
    }
}

fs::path PrivateBase() {
    // tmpfs when there is one: every commit of the world syncs.
    std::error_code ec;
    fs::path parent = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                          ? fs::path("/dev/shm")
                          : fs::temp_directory_path();
    std::string name = (parent / "fuzz_cloud_request.XXXXXX").string();
    if (!mkdtemp(name.data())) Fail("cannot make a temporary folder");
    return name;
}

void RemoveBase() {
    if (!fixture) return;
    fixture->service.reset();
    std::error_code ec;
    fs::remove_all(fixture->base, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixture = new Fixture;
    Fixture& f = *fixture;
    try {
        f.base = PrivateBase();
        f.pristine = f.base / "pristine";
        f.world = f.base / "world";
        std::atexit(RemoveBase);
        cloudsim::WorldOptions options;
        options.centralAddress = kCentral;
        options.serverAddresses = {kServers[0], kServers[1]};
        options.merchantCount = 4;
        for (const cloudsim::DemoLogin& login : cloudsim::InitWorld(f.pristine, options)) {
            if (login.role != "partner") continue;
            f.partnerPhone = login.phone;
            f.partnerPassword = login.password;
        }
        f.needles = {f.base.string()};
        // A request may carry a needle itself (the fuzzer can come upon the folder's name),
        // and a reply may rightly echo it then, as 不支持的方法 echoes a method name.
        {
            cloudsim::Database auth(f.pristine / "central" / "auth.db");
            cloudsim::Statement s = auth.Prepare("SELECT psw_hash FROM partner_password");
            while (s.Step()) {
                const std::string record = s.Text(0);
                f.needles.push_back(record.substr(record.rfind('$') + 1));
            }
        }
        for (std::size_t i = 0, n = f.needles.size(); i < n; ++i) {
            std::string wide;
            for (char c : f.needles[i]) {
                wide += c;
                wide += '\0';
            }
            f.needles.push_back(wide);
        }
        for (std::size_t i = 0, n = f.needles.size() / 2; i < 2 * n; ++i)
            f.sources.push_back(f.needles[i % n]);
        Restore();
    } catch (const std::exception& e) {
        Fail(std::string("no world: ") + e.what());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 16)) return 0;
    const Request q = Build(data, size);
    const bool upload = q.path == kUpload;
    std::map<std::string, EntryState> before;
    if (upload) before = Snapshot();

    cloudsim::ServiceReply reply;
    try {
        reply = fixture->service->Handle(q.address, q.path, q.contentType, q.body);
    } catch (...) {
        Fail("Handle threw");
    }
    CheckReply(q, reply);
    std::size_t uploads = 0;
    if (upload) {
        const auto after = Snapshot();
        CheckUpload(q, reply, before, after);
        for (const auto& entry : after)
            uploads += entry.first.starts_with("files/") ? 1 : 0;
    }
    Tidy(uploads);
    return 0;
}
