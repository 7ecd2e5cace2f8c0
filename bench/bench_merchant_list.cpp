// The merchant list at scale, on loopback against cloudsim in this process: one partner with
// 100,000 merchants.
//
// load_all: every page (--page-size, 3000 by default) through the tool's own path (statement,
//   GET_CDS pages, inflate, data packet, grid fill) beside libcurl alone posting the same
//   bodies; then again against the same replies replayed, without the server's work.
// page: one page of 50 and of 1,000, end to end, step by step.
// grid: the 100,000-row grid offscreen: fill, sort, scroll and paint, memory per row.
// cloudsim: 64 keep-alive connections of merchant pages.
//
// A table of every figure follows the run. With --benchmark_min_time below 0.1 s (the smoke
// run) the world is 2,000 merchants, load-all pages are 200 rows and the load lasts one
// second; --merchants=N overrides.

#include <curl/curl.h>
#include <httplib.h>
#include <malloc.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/grid.h"
#include "app/grid_fill.h"
#include "app/operation.h"
#include "app/state_store.h"
#include "bench/bench_table.h"
#include "cloudsim/cloudsim_fixture.h"
#include "cloudsim/load_driver.h"
#include "cloudsim/sqlite_db.h"
#include "console/merchant_grid.h"
#include "console/merchant_list_loader.h"
#include "platform/client_dataset.h"
#include "platform/memory_stream.h"
#include "service/data_set_fetch.h"
#include "service/http_post.h"
#include "service/remote_sql.h"
#include "service/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

constexpr int kConnections = 64;

struct Config {
    int merchants = 100000;
    bool smoke = false;
    int loadSeconds = 10;
    // Load-all fetches pages of the size in the page-size box (50 to 3000, 50 at first). The
    // largest: at 50, 100,000 merchants are 2,000 requests, and cloudsim counts and sorts the
    // whole list for each of them.
    int loadAllPageSize = 3000;
};

// What the run measured, by figure name, for the closing table.
std::map<std::string, double>& Figures() {
    static std::map<std::string, double> figures;
    return figures;
}

struct Env {
    Config config;
    std::unique_ptr<cloudsim::CloudsimWorld> world;
    std::string partner;
    std::string url;
    std::string sql;
    double worldSeconds = 0;
    // cloudsim's own time for the last data request, from its log line.
    std::atomic<double> lastServiceMs{0};
    std::unique_ptr<app::QvGrid> grid;
    // Every page of load-all as it arrived (gzip), for the grid's measures without the network.
    std::vector<std::string> pages;
    // Serves those replies again for the same bodies: load-all without the server's work.
    std::string replayUrl;
};

Env* gEnv = nullptr;

// The best of the runs so far: the server's time varies from run to run.
void KeepBest(const std::string& name, double ms) {
    const auto it = Figures().find(name);
    if (it == Figures().end() || ms < it->second) Figures()[name] = ms;
}

// "... GET_CDS ok 12.3 ms": the service's time for the request.
void OnServiceLog(const std::string& line) {
    if (!gEnv || line.find(" GET_CDS ") == std::string::npos) return;
    const auto end = line.rfind(" ms");
    const auto start = line.rfind(' ', end == std::string::npos ? end : end - 1);
    if (end == std::string::npos || start == std::string::npos) return;
    gEnv->lastServiceMs = std::atof(line.c_str() + start + 1);
}

std::string PageBody(int page, int pageSize) {
    return service::GetCdsBody("jwGetCds", gEnv->sql, "Y", std::to_string(page),
                               std::to_string(pageSize), "creat_time desc");
}

int PageCount(int pageSize) {
    return (gEnv->config.merchants + pageSize - 1) / pageSize;
}

// ---- load-all ----

// MerchantPage::Load without its dialogs and waiting indicator: the request runner, the
// loader, the grid fill, the model reset and the fit of the columns.
// One request through the runner in an operation of its own: what a window's fetch costs.
QCoro::Task<app::Reply<app::Nothing>> Fetch(std::function<std::string()> fetch) {
    app::Operation op;
    std::function<app::Reply<app::Nothing>()> work = [fetch = std::move(fetch)] {
        return app::Reply<app::Nothing>::Ok({}, fetch());
    };
    const app::Reply<app::Nothing> reply = co_await op.Run<app::Nothing>(std::move(work));
    co_return reply;
}

void LoadAllOurs(benchmark::State& state, bool replay) {
    if (replay && gEnv->replayUrl.empty()) {
        state.SkipWithError("nothing recorded to replay");
        return;
    }
    const std::string& url = replay ? gEnv->replayUrl : gEnv->url;
    app::QvGrid& grid = *gEnv->grid;
    const int pageSize = gEnv->config.loadAllPageSize;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        platform::ClientDataSet cds;
        cds.SetName("cdsData");
        console::MerchantListSteps steps;
        steps.fetch = [&](int p, platform::ClientDataSet& dataSet) {
            platform::ClientDataSet* into = &dataSet;
            std::string msg;
            const app::Reply<app::Nothing> reply = QCoro::waitFor(Fetch([&url, into, p, pageSize] {
                std::string got;
                service::FetchDataSet("jwGetCds", url, gEnv->sql, *into, "Y", std::to_string(p),
                                      std::to_string(pageSize), "creat_time desc", got);
                return got;
            }));
            return reply.ok() ? reply.text : std::string("the request did not finish");
        };
        steps.show = [&](platform::ClientDataSet& dataSet, bool append) {
            if (!append) grid.SetRowCount(0);
            std::string result;
            app::FillGridFromDataSet(dataSet, grid, result, console::kMerchantFieldFrom);
            return result;
        };
        steps.askLoadAll = [] { return true; };
        steps.progress = [](int, int) {};
        grid.BeginUpdate();
        const console::MerchantListResult result = console::LoadMerchants(1, true, cds, steps);
        grid.EndUpdate();
        grid.FitColumnsToContents();
        const double ms = MsSince(t0);
        state.SetIterationTime(ms / 1000);
        total += ms;
        if (!result.messages.empty()) {
            state.SkipWithError(result.messages.front().c_str());
            return;
        }
        if (grid.RowCount() != gEnv->config.merchants) {
            state.SkipWithError("load-all did not bring every merchant");
            return;
        }
    }
    const double ms = total / static_cast<double>(state.iterations());
    KeepBest(replay ? "replay.ours_ms" : "load_all.ours_ms", ms);
    state.counters["pages"] = PageCount(pageSize);
    state.counters["rows"] = gEnv->config.merchants;
}

size_t CollectReply(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The same bodies to the same URL with libcurl: no inflate, no parse, no grid. keepAlive
// reuses one handle (one connection); otherwise each request has its own handle, as the
// tool's HttpPost does.
void LoadAllCurl(benchmark::State& state, bool keepAlive, bool replay) {
    if (replay && gEnv->replayUrl.empty()) {
        state.SkipWithError("nothing recorded to replay");
        return;
    }
    const std::string& url = replay ? gEnv->replayUrl : gEnv->url;
    const int pageSize = gEnv->config.loadAllPageSize;
    const int pages = PageCount(pageSize);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");
    double total = 0;
    double bytes = 0;
    std::vector<std::string> replies(static_cast<size_t>(pages));
    for (auto _ : state) {
        const auto t0 = Clock::now();
        CURL* shared = keepAlive ? curl_easy_init() : nullptr;
        bool ok = true;
        bytes = 0;
        for (int p = 1; p <= pages && ok; ++p) {
            CURL* h = keepAlive ? shared : curl_easy_init();
            const std::string body = PageBody(p, pageSize);
            std::string& reply = replies[static_cast<size_t>(p - 1)];
            reply.clear();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectReply);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
            long status = 0;
            ok = curl_easy_perform(h) == CURLE_OK;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            ok = ok && status == 200 && reply.size() > 2 &&
                 static_cast<unsigned char>(reply[0]) == 0x1f;
            bytes += static_cast<double>(reply.size());
            if (!keepAlive) curl_easy_cleanup(h);
        }
        if (shared) curl_easy_cleanup(shared);
        const double ms = MsSince(t0);
        state.SetIterationTime(ms / 1000);
        total += ms;
        if (!ok) {
            curl_slist_free_all(headers);
            state.SkipWithError("a page failed");
            return;
        }
    }
    curl_slist_free_all(headers);
    const double ms = total / static_cast<double>(state.iterations());
    const std::string prefix = replay ? "replay." : "load_all.";
    KeepBest(prefix + (keepAlive ? "curl_keepalive_ms" : "curl_fresh_ms"), ms);
    Figures()["load_all.reply_mb"] = bytes / 1e6;
    state.counters["pages"] = pages;
    state.counters["reply_MB"] = bytes / 1e6;
    if (gEnv->pages.empty()) gEnv->pages = std::move(replies);
}

// The recorded replies, each for its request body, on a loopback address of its own.
class ReplayServer {
public:
    ReplayServer() {
        // As cloudsim: headers and body are separate writes, which must not wait for an ack.
        server_.set_tcp_nodelay(true);
        server_.Post("/qvSellGetDataApi.asq",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         const auto it = replies_.find(req.body);
                         if (it == replies_.end()) {
                             res.status = 404;
                             return;
                         }
                         res.set_content(it->second, "application/octet-stream");
                     });
    }
    ~ReplayServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    ReplayServer(const ReplayServer&) = delete;
    ReplayServer& operator=(const ReplayServer&) = delete;

    void Add(std::string body, std::string reply) {
        replies_.emplace(std::move(body), std::move(reply));
    }

    // The address served on port 1880, or "" when none could be bound.
    std::string Start() {
        std::random_device device;
        std::mt19937 rng(device());
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::string address =
                "127." + std::to_string(std::uniform_int_distribution<int>(16, 250)(rng)) + "." +
                std::to_string(std::uniform_int_distribution<int>(0, 255)(rng)) + ".251";
            if (!server_.bind_to_port(address.c_str(), 1880)) continue;
            thread_ = std::thread([this] { server_.listen_after_bind(); });
            while (!server_.is_running())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return address;
        }
        return {};
    }

private:
    httplib::Server server_;
    std::unordered_map<std::string, std::string> replies_;
    std::thread thread_;
};

std::unique_ptr<ReplayServer> gReplay;

// After the live load-all: its replies served again.
void StartReplay(benchmark::State& state) {
    for (auto _ : state) {
        if (gEnv->pages.empty()) {
            state.SkipWithError("nothing recorded to replay");
            return;
        }
        gReplay = std::make_unique<ReplayServer>();
        const int pageSize = gEnv->config.loadAllPageSize;
        for (size_t p = 0; p < gEnv->pages.size(); ++p)
            gReplay->Add(PageBody(static_cast<int>(p) + 1, pageSize), gEnv->pages[p]);
        const std::string address = gReplay->Start();
        if (address.empty()) {
            state.SkipWithError("no loopback address for the replay");
            return;
        }
        service::ServiceSettings settings = gEnv->world->ToolSettings();
        settings.serviceHost = address;
        service::ApplySettings(settings);
        gEnv->replayUrl = service::DataServiceUrl();
        service::ApplySettings(gEnv->world->ToolSettings());
    }
}

// ---- one page, step by step ----

struct Steps {
    double request = 0, service = 0, inflate = 0, parse = 0, fill = 0, total = 0;
};

// FetchDataSet's steps timed one by one, then the merchant page's fill of the page.
void OnePage(benchmark::State& state) {
    const int pageSize = static_cast<int>(state.range(0));
    // The page every search shows first, or the last one (the largest offset).
    const bool last = state.range(1) != 0;
    const int page = last ? PageCount(pageSize) : 1;
    std::unique_ptr<app::QvGrid> grid(
        console::MakeMerchantGrid(QStringLiteral("cxGrd"), QStringLiteral("Grd_Sh_Info"), nullptr));
    Steps sum;
    const std::string body = PageBody(page, pageSize);
    for (auto _ : state) {
        Steps s;
        const auto t0 = Clock::now();
        gEnv->lastServiceMs = 0;
        const service::HttpPostResult reply =
            service::HttpPost(gEnv->url, body, service::BulkTransferOptions());
        const auto t1 = Clock::now();
        if (!reply.ok || reply.status != 200) {
            state.SkipWithError("the page failed");
            return;
        }
        platform::MemoryStream packed;
        platform::MemoryStream packet;
        packed.Write(reply.body.data(), static_cast<std::int64_t>(reply.body.size()));
        if (!service::InflateStream(packed, packet, 31)) {
            state.SkipWithError("inflate failed");
            return;
        }
        const auto t2 = Clock::now();
        platform::ClientDataSet ds;
        ds.IndexDefs().Clear();
        ds.SetIndexName("");
        ds.LoadFromStream(packet);
        const auto t3 = Clock::now();
        grid->BeginUpdate();
        grid->SetRowCount(0);
        std::string result;
        app::FillGridFromDataSet(ds, *grid, result, console::kMerchantFieldFrom);
        grid->EndUpdate();
        const auto t4 = Clock::now();
        const int rows = last ? gEnv->config.merchants - (page - 1) * pageSize
                              : std::min(pageSize, gEnv->config.merchants);
        if (result != "1" || grid->RowCount() != rows) {
            state.SkipWithError("the page did not fill the grid");
            return;
        }
        auto ms = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        s.request = ms(t0, t1);
        s.service = gEnv->lastServiceMs;
        s.inflate = ms(t1, t2);
        s.parse = ms(t2, t3);
        s.fill = ms(t3, t4);
        s.total = ms(t0, t4);
        state.SetIterationTime(s.total / 1000);
        sum.request += s.request;
        sum.service += s.service;
        sum.inflate += s.inflate;
        sum.parse += s.parse;
        sum.fill += s.fill;
        sum.total += s.total;
    }
    const double n = static_cast<double>(state.iterations());
    const std::string key = "page" + std::to_string(pageSize) + (last ? "last." : ".");
    Figures()[key + "request_ms"] = sum.request / n;
    Figures()[key + "service_ms"] = sum.service / n;
    Figures()[key + "inflate_ms"] = sum.inflate / n;
    Figures()[key + "parse_ms"] = sum.parse / n;
    Figures()[key + "fill_ms"] = sum.fill / n;
    Figures()[key + "total_ms"] = sum.total / n;
    state.counters["request_ms"] = sum.request / n;
    state.counters["service_ms"] = sum.service / n;
    state.counters["inflate_ms"] = sum.inflate / n;
    state.counters["parse_ms"] = sum.parse / n;
    state.counters["fill_ms"] = sum.fill / n;
}

// What the request runner adds to every request: a worker thread and the resumption on the
// GUI thread.
void RequestRunner(benchmark::State& state) {
    auto empty = [] { return std::string(); };
    (void)QCoro::waitFor(Fetch(empty));  // the events waiting from before are not its cost
    const auto t0 = Clock::now();
    for (auto _ : state) {
        if (!QCoro::waitFor(Fetch(empty)).ok()) state.SkipWithError("refused");
    }
    Figures()["runner_us"] = MsSince(t0) * 1000 / static_cast<double>(state.iterations());
}

// ---- searches ----

// A write to the central database: cloudsim walks a list again for its next page.
void TouchCentral() {
    cloudsim::Database central(gEnv->world->DataDir() / "central" / "zaRorudIdodiv.db");
    // A value that changes: an update leaving every value as it was writes nothing.
    central.Exec(
        "UPDATE partner_info SET main_url = CASE WHEN main_url LIKE '%#' THEN "
        "substr(main_url, 1, length(main_url) - 1) ELSE main_url || '#' END");
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The first page of 50 of a search, cloudsim's own time: after a write (the list walked) and
// at once again (from the walk); the medians are kept.
void SearchPage(benchmark::State& state, const std::string& search, bool fuzzy,
                const std::string& name) {
    const std::string sql =
        search.empty()
            ? gEnv->sql
            : console::MerchantListSql(
                  app::BuildColumnList(*gEnv->grid, console::kMerchantFieldFrom).toStdString(),
                  gEnv->partner, search, fuzzy);
    const std::string body =
        service::GetCdsBody("jwGetCds", sql, "Y", "1", "50", "creat_time desc");
    std::vector<double> cold, warm;
    for (auto _ : state) {
        TouchCentral();
        double ms = 0;
        for (std::vector<double>* into : {&cold, &warm}) {
            gEnv->lastServiceMs = 0;
            const auto t0 = Clock::now();
            const service::HttpPostResult reply =
                service::HttpPost(gEnv->url, body, service::BulkTransferOptions());
            ms += MsSince(t0);
            if (!reply.ok || reply.status != 200) {
                state.SkipWithError("the search failed");
                return;
            }
            into->push_back(gEnv->lastServiceMs);
        }
        state.SetIterationTime(ms / 1000);
    }
    Figures()["cold." + name + ".service_ms"] = Median(cold);
    Figures()["warm." + name + ".service_ms"] = Median(warm);
    state.counters["cold_service_ms"] = Median(cold);
    state.counters["warm_service_ms"] = Median(warm);
}

// A merchant's phone from the middle of the list, for the exact search.
std::string SomePhone() {
    cloudsim::Database central(gEnv->world->DataDir() / "central" / "zaRorudIdodiv.db");
    cloudsim::Statement s = central.Prepare(
        "SELECT user_phone FROM user_list ORDER BY rowid LIMIT 1 OFFSET "
        "(SELECT count(*) / 2 FROM user_list)");
    return s.Step() ? s.Text(0) : std::string();
}

// ---- the grid ----

// Every page of load-all inflated, read and appended, as the load did after each arrival.
// "1" or what went wrong.
std::string FillFromPages(app::QvGrid& grid, double* parseMs, double* fillMs) {
    grid.BeginUpdate();
    grid.SetRowCount(0);
    for (const std::string& gz : gEnv->pages) {
        auto t0 = Clock::now();
        platform::MemoryStream packed;
        platform::MemoryStream packet;
        packed.Write(gz.data(), static_cast<std::int64_t>(gz.size()));
        if (!service::InflateStream(packed, packet, 31)) return "inflate failed";
        platform::ClientDataSet ds;
        ds.LoadFromStream(packet);
        if (parseMs) *parseMs += MsSince(t0);
        t0 = Clock::now();
        std::string result;
        app::FillGridFromDataSet(ds, grid, result, console::kMerchantFieldFrom);
        if (result != "1") return result;
        if (fillMs) *fillMs += MsSince(t0);
    }
    return "1";
}

void GridFill(benchmark::State& state) {
    if (gEnv->pages.empty()) {
        state.SkipWithError("needs the pages of load_all/curl");
        return;
    }
    app::QvGrid& grid = *gEnv->grid;
    double parse = 0, fill = 0, reset = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::string result = FillFromPages(grid, &parse, &fill);
        const auto t1 = Clock::now();
        grid.EndUpdate();
        // The views lay themselves out and repaint on the next turn of the event loop.
        QApplication::processEvents();
        reset += MsSince(t1);
        if (result != "1") {
            state.SkipWithError(result.c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const double n = static_cast<double>(state.iterations());
    Figures()["grid.inflate_parse_ms"] = parse / n;
    Figures()["grid.fill_ms"] = fill / n;
    Figures()["grid.reset_ms"] = reset / n;
    state.counters["inflate_parse_ms"] = parse / n;
    state.counters["fill_ms"] = fill / n;
    state.counters["reset_ms"] = reset / n;
    state.counters["rows"] = grid.RowCount();
}

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Resident bytes of the process (the heap's untouched reserve is not).
size_t Resident() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A fresh grid's heap after the fill, over its rows (the data sets are gone by then).
void GridMemory(benchmark::State& state) {
    if (gEnv->pages.empty()) {
        state.SkipWithError("needs the pages of load_all/curl");
        return;
    }
    double perRow = 0;
    double residentPerRow = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t heap = HeapInUse();
        const size_t resident = Resident();
        std::unique_ptr<app::QvGrid> grid(console::MakeMerchantGrid(
            QStringLiteral("cxGrd"), QStringLiteral("Grd_Sh_Info"), nullptr));
        const std::string result = FillFromPages(*grid, nullptr, nullptr);
        grid->EndUpdate();
        if (result != "1") {
            state.SkipWithError(result.c_str());
            return;
        }
        malloc_trim(0);
        const double rows = grid->RowCount();
        perRow = (static_cast<double>(HeapInUse()) - static_cast<double>(heap)) / rows;
        residentPerRow = (static_cast<double>(Resident()) - static_cast<double>(resident)) / rows;
    }
    Figures()["grid.bytes_per_row"] = perRow;
    Figures()["grid.resident_per_row"] = residentPerRow;
    state.counters["bytes_per_row"] = perRow;
    state.counters["resident_per_row"] = residentPerRow;
}

int ColumnOf(const app::QvGrid& grid, const char* field) {
    return grid.ColumnIndex(QStringLiteral("Grd_Sh_Info_") + QString::fromUtf8(field));
}

// A header click on the column, from the list's own order (newest first).
void GridSort(benchmark::State& state, const char* field, const char* figure) {
    app::QvGrid& grid = *gEnv->grid;
    const int column = ColumnOf(grid, field);
    const int created = ColumnOf(grid, "creat_time");
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        grid.SortByColumn(created, Qt::DescendingOrder);
        QApplication::processEvents();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        grid.SortByColumn(column, Qt::AscendingOrder);
        QApplication::processEvents();
        const double ms = MsSince(t0);
        state.SetIterationTime(ms / 1000);
        total += ms;
    }
    // Text goes by collation; the money column is checked as plain numbers.
    if (grid.Column(column).type == app::ValueType::kCurrency) {
        for (int r = 1; r < grid.RowCount(); ++r) {
            if (grid.Value(r - 1, column).toDouble() > grid.Value(r, column).toDouble()) {
                state.SkipWithError("not sorted");
                break;
            }
        }
    }
    Figures()[figure] = total / static_cast<double>(state.iterations());
}

// Top to bottom a page at a time, the whole view (cells, row numbers, headers) painted into
// an image at every step.
void GridScroll(benchmark::State& state) {
    app::QvGrid& grid = *gEnv->grid;
    QTableView* view = grid.View();
    QScrollBar* bar = view->verticalScrollBar();
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    double total = 0;
    long frames = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        long n = 0;
        for (int value = bar->minimum();; value += bar->pageStep()) {
            bar->setValue(std::min(value, bar->maximum()));
            view->render(&image);
            ++n;
            if (value >= bar->maximum()) break;
        }
        const double ms = MsSince(t0);
        state.SetIterationTime(ms / 1000);
        total += ms;
        frames = n;
    }
    const double n = static_cast<double>(state.iterations());
    Figures()["grid.scroll_ms"] = total / n;
    Figures()["grid.scroll_frames"] = static_cast<double>(frames);
    Figures()["grid.frame_ms"] = total / n / static_cast<double>(std::max(frames, 1L));
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["ms_per_frame"] = total / n / static_cast<double>(std::max(frames, 1L));
}

// ---- cloudsim under load ----

constexpr int kSmallWorld = 2000;

// 64 connections of 50-row pages for the figures named prefix: on the world of the run, or
// (small) on one of kSmallWorld merchants, where a page costs cloudsim little.
void CloudsimLoad(benchmark::State& state, bool small, const std::string& prefix) {
    std::unique_ptr<cloudsim::CloudsimWorld> own;
    const cloudsim::CloudsimWorld* world = gEnv->world.get();
    std::string sql = gEnv->sql;
    int merchants = gEnv->config.merchants;
    if (small) {
        cloudsim::CloudsimWorld::Options options;
        options.merchantCount = merchants = kSmallWorld;
        options.serverCount = 1;
        options.merchantDatabases = false;
        options.partnerOwnsAll = true;
        own = std::make_unique<cloudsim::CloudsimWorld>(options);
        world = own.get();
        sql = console::MerchantListSql(
            app::BuildColumnList(*gEnv->grid, console::kMerchantFieldFrom).toStdString(),
            world->Login("partner").phone, "", true);
    }
    const int pages = (merchants + 49) / 50;
    cloudsim::LoadResult r;
    for (auto _ : state) {
        cloudsim::LoadOptions load;
        load.address = world->CentralAddress();
        load.connections = kConnections;
        load.duration = std::chrono::seconds(gEnv->config.loadSeconds);
        // As patient as the tool's data fetch, which gives up after 60 s without a byte.
        load.replyTimeout = std::chrono::seconds(60);
        load.body = [&sql, pages](int c, int n) {
            return service::GetCdsBody("jwGetCds", sql, "Y",
                                       std::to_string(1 + (c * 31 + n) % pages), "50",
                                       "creat_time desc");
        };
        r = cloudsim::RunLoad(load);
        state.SetIterationTime(r.seconds);
    }
    // Failures are figures too (time-outs under load): reported, not fatal.
    Figures()[prefix + "rps"] = r.requestsPerSecond;
    if (r.requests > 0) {
        Figures()[prefix + "p50_ms"] = r.p50;
        Figures()[prefix + "p99_ms"] = r.p99;
        Figures()[prefix + "max_ms"] = r.max;
    }
    Figures()[prefix + "requests"] = static_cast<double>(r.requests);
    Figures()[prefix + "no_reply"] = static_cast<double>(r.noReply);
    Figures()[prefix + "refused"] = static_cast<double>(r.refused);
    state.counters["req_per_s"] = r.requestsPerSecond;
    state.counters["p50_ms"] = r.p50;
    state.counters["p99_ms"] = r.p99;
    state.counters["failed"] = static_cast<double>(r.errors);
}

// ---- the table ----

double Figure(const char* name) {
    const auto it = Figures().find(name);
    return it == Figures().end() ? -1 : it->second;
}

void Row(const char* label, const char* name, const char* unit,
         qv::bench::Goal goal = qv::bench::Goal::kNone, double target = 0) {
    qv::bench::TableRow(label, Figure(name), unit, goal, target);
}

void Ratio(const char* label, const char* ours, const char* peer, double target) {
    const double a = Figure(ours), b = Figure(peer);
    if (a < 0 || b <= 0) return;
    qv::bench::TableRow(label, a / b, "x",
                        target > 0 ? qv::bench::Goal::kAtMost : qv::bench::Goal::kNone, target);
}

void PrintTable(const Env& env) {
    using qv::bench::Goal;
    using qv::bench::SetTableSection;
    const int n = env.config.merchants;
    std::printf(
        "\nThe merchant list at scale: %d merchants of one partner, loopback, cloudsim in "
        "this process, %d cores%s\n",
        n, static_cast<int>(std::thread::hardware_concurrency()),
        env.config.smoke ? " (smoke run: small world)" : "");
    const std::string world = std::to_string(n) + " merchants";
    SetTableSection("Merchant list, " + world);
    qv::bench::TableRow("world written", env.worldSeconds, "s");
    SetTableSection("cloudsim's service, a page of 50, " + world);
    Row("first page", "page50.service_ms", "ms", Goal::kAtMost, 50);
    Row("last page", "page50last.service_ms", "ms", Goal::kAtMost, 50);
    Row("first page after a write (the list walked again)", "cold.list.service_ms", "ms",
        Goal::kAtMost, 50);
    Row("fuzzy search \"138\", after a write", "cold.fuzzy.service_ms", "ms", Goal::kAtMost, 150);
    Row("fuzzy search \"138\", again", "warm.fuzzy.service_ms", "ms");
    Row("exact search (a phone), after a write", "cold.exact.service_ms", "ms");
    const int pageSize = env.config.loadAllPageSize;
    SetTableSection("Load-all, page size " + std::to_string(pageSize) + " (" +
                    std::to_string(PageCount(pageSize)) + " pages)");
    Row("tool's path (runner, fetch, inflate, parse, fill)", "load_all.ours_ms", "ms");
    Row("libcurl alone, one connection", "load_all.curl_keepalive_ms", "ms");
    Row("libcurl alone, a connection per request", "load_all.curl_fresh_ms", "ms");
    Row("replies (gzip)", "load_all.reply_mb", "MB");
    Ratio("ratio tool / libcurl (one connection)", "load_all.ours_ms", "load_all.curl_keepalive_ms",
          1.5);
    Ratio("ratio tool / libcurl (connection per request)", "load_all.ours_ms",
          "load_all.curl_fresh_ms", 0);
    Row("request runner, per request", "runner_us", "us");
    SetTableSection("Load-all again, the same replies replayed (no server work)");
    Row("tool's path", "replay.ours_ms", "ms");
    Row("libcurl alone, one connection", "replay.curl_keepalive_ms", "ms");
    Row("libcurl alone, a connection per request", "replay.curl_fresh_ms", "ms");
    Ratio("ratio tool / libcurl (one connection)", "replay.ours_ms", "replay.curl_keepalive_ms", 0);
    Ratio("ratio tool / libcurl (connection per request)", "replay.ours_ms", "replay.curl_fresh_ms",
          0);
    for (int size : {50, 1000}) {
        const std::string k = "page" + std::to_string(size) + ".";
        SetTableSection("One page of " + std::to_string(size) + ", end to end");
        Row("request (network and server)", (k + "request_ms").c_str(), "ms");
        Row("  of which cloudsim's service", (k + "service_ms").c_str(), "ms");
        Row("inflate", (k + "inflate_ms").c_str(), "ms");
        Row("parse (data packet)", (k + "parse_ms").c_str(), "ms");
        Row("model fill (and reset)", (k + "fill_ms").c_str(), "ms");
        Row("total", (k + "total_ms").c_str(), "ms");
    }
    SetTableSection("The last page of 50 (page " + std::to_string(PageCount(50)) + "), end to end");
    Row("request (network and server)", "page50last.request_ms", "ms");
    Row("  of which cloudsim's service", "page50last.service_ms", "ms");
    Row("total", "page50last.total_ms", "ms");
    SetTableSection("Grid of " + std::to_string(n) + " rows (offscreen)");
    Row("inflate + parse of every page", "grid.inflate_parse_ms", "ms");
    Row("model fill", "grid.fill_ms", "ms");
    Row("model reset, views laid out and repainted", "grid.reset_ms", "ms");
    Row("sort a text column (mall name), and repaint", "grid.sort_text_ms", "ms");
    Row("sort a money column (annual fee), and repaint", "grid.sort_money_ms", "ms");
    Row("scroll top to bottom, every page painted", "grid.scroll_ms", "ms");
    Row("  pages painted", "grid.scroll_frames", "");
    Row("  per page", "grid.frame_ms", "ms");
    Row("memory per row (heap, mallinfo2)", "grid.bytes_per_row", "bytes");
    Row("memory per row (resident)", "grid.resident_per_row", "bytes");
    for (const bool small : {false, true}) {
        const std::string k = small ? "load64small." : "load64.";
        if (Figure((k + "requests").c_str()) < 0) continue;
        SetTableSection("cloudsim, " + std::to_string(kConnections) +
                        " keep-alive connections of 50-row pages, " +
                        std::to_string(env.config.loadSeconds) + " s, " +
                        std::to_string(small ? kSmallWorld : n) + " merchants");
        // The targets are for the run's own world.
        const Goal most = small ? Goal::kNone : Goal::kAtMost;
        Row("requests per second", (k + "rps").c_str(), "req/s",
            small ? Goal::kNone : Goal::kAtLeast, 300);
        Row("latency p50", (k + "p50_ms").c_str(), "ms");
        Row("latency p99", (k + "p99_ms").c_str(), "ms", most, 500);
        Row("latency max", (k + "max_ms").c_str(), "ms");
        Row("requests answered", (k + "requests").c_str(), "");
        Row("failed: no reply (connection lost or 60 s)", (k + "no_reply").c_str(), "", most, 0);
        Row("failed: refused (e.g. statement time limit)", (k + "refused").c_str(), "", most, 0);
    }
}

// Our own flags out of argv; the smoke run is told by a tiny --benchmark_min_time.
Config ReadConfig(int& argc, char** argv) {
    Config c;
    int out = 1;
    int merchants = 0;
    int pageSize = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--merchants=", 0) == 0) {
            merchants = std::atoi(a.c_str() + 12);
            continue;
        }
        if (a.rfind("--page-size=", 0) == 0) {
            pageSize = std::atoi(a.c_str() + 12);
            continue;
        }
        if (a.rfind("--benchmark_min_time=", 0) == 0 && std::atof(a.c_str() + 21) < 0.1)
            c.smoke = true;
        argv[out++] = argv[i];
    }
    argc = out;
    if (c.smoke) {
        c.merchants = 2000;
        c.loadSeconds = 1;
        c.loadAllPageSize = 200;
    }
    if (merchants > 0) c.merchants = std::min(merchants, 100000);
    if (pageSize > 0) c.loadAllPageSize = std::clamp(pageSize, 50, 3000);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Env env;
    env.config = ReadConfig(argc, argv);
    gEnv = &env;
    QApplication qapp(argc, argv);
    // The grids remember their columns: in a file of the run's own, not the user's.
    QTemporaryDir state;
    app::UseStateFile(state.filePath(QStringLiteral("state.ini")));
    benchmark::Initialize(&argc, argv);

    const auto t0 = Clock::now();
    cloudsim::CloudsimWorld::Options options;
    options.merchantCount = env.config.merchants;
    options.serverCount = 1;
    options.merchantDatabases = false;
    options.partnerOwnsAll = true;
    options.log = OnServiceLog;
    env.world = std::make_unique<cloudsim::CloudsimWorld>(options);
    env.worldSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    service::ApplySettings(env.world->ToolSettings());
    env.partner = env.world->Login("partner").phone;
    env.url = service::DataServiceUrl();

    env.grid.reset(
        console::MakeMerchantGrid(QStringLiteral("cxGrd"), QStringLiteral("Grd_Sh_Info"), nullptr));
    env.grid->resize(1200, 700);
    env.grid->show();
    QApplication::processEvents();
    env.sql = console::MerchantListSql(
        app::BuildColumnList(*env.grid, console::kMerchantFieldFrom).toStdString(), env.partner, "",
        true);

    // In this order: the grid's measures read the pages libcurl brought and the rows
    // load-all left.
    using benchmark::RegisterBenchmark;
    auto once = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    // First, so that load-all finds cloudsim warm.
    RegisterBenchmark("page/rows", OnePage)
        ->Args({50, 0})
        ->Args({50, 1})
        ->Args({1000, 0})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // Each twice, taking turns, the best kept: cloudsim's time drifts between runs.
    for (const char* run : {"/1", "/2"}) {
        once(RegisterBenchmark((std::string("load_all/curl_keepalive") + run).c_str(),
                               [](benchmark::State& s) { LoadAllCurl(s, true, false); }));
        once(RegisterBenchmark((std::string("load_all/ours") + run).c_str(),
                               [](benchmark::State& s) { LoadAllOurs(s, false); }));
    }
    // As the tool connects: a connection per request.
    once(RegisterBenchmark("load_all/curl_fresh",
                           [](benchmark::State& s) { LoadAllCurl(s, false, false); }));
    once(RegisterBenchmark("load_all/replay/start", StartReplay));
    // Without the server a run is short: several, so that one slow run does not decide.
    const int curlRuns = env.config.smoke ? 1 : 20;
    const int oursRuns = env.config.smoke ? 1 : 5;
    RegisterBenchmark("load_all/replay/curl_keepalive",
                      [](benchmark::State& s) { LoadAllCurl(s, true, true); })
        ->Iterations(curlRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("load_all/replay/curl_fresh",
                      [](benchmark::State& s) { LoadAllCurl(s, false, true); })
        ->Iterations(curlRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("load_all/replay/ours", [](benchmark::State& s) { LoadAllOurs(s, true); })
        ->Iterations(oursRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const int searchRuns = env.config.smoke ? 1 : 5;
    RegisterBenchmark("search/list", [](benchmark::State& s) { SearchPage(s, "", true, "list"); })
        ->Iterations(searchRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("search/fuzzy",
                      [](benchmark::State& s) { SearchPage(s, "138", true, "fuzzy"); })
        ->Iterations(searchRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("search/exact",
                      [](benchmark::State& s) { SearchPage(s, SomePhone(), false, "exact"); })
        ->Iterations(searchRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("request_runner/empty", RequestRunner)->Unit(benchmark::kMicrosecond);
    once(RegisterBenchmark("grid/fill", GridFill));
    once(RegisterBenchmark("grid/memory", GridMemory));
    RegisterBenchmark("grid/sort/text",
                      [](benchmark::State& s) { GridSort(s, "mall_name", "grid.sort_text_ms"); })
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("grid/sort/money",
                      [](benchmark::State& s) { GridSort(s, "nf_money", "grid.sort_money_ms"); })
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    once(RegisterBenchmark("grid/scroll_paint", GridScroll));
    once(RegisterBenchmark("cloudsim/keepalive64",
                           [](benchmark::State& s) { CloudsimLoad(s, false, "load64."); }));
    // The same load where pages are cheap: what the service itself can carry.
    if (env.config.merchants > kSmallWorld) {
        once(RegisterBenchmark("cloudsim/keepalive64/small_world",
                               [](benchmark::State& s) { CloudsimLoad(s, true, "load64small."); }));
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable(env);
    gReplay.reset();
    env.grid.reset();
    env.world.reset();
    gEnv = nullptr;
    return 0;
}
