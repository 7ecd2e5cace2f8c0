// The console as its user meets it, offscreen, against cloudsim serving a world of one partner
// with 100,000 merchants in a process of its own on loopback:
//
// start: qvReg itself started with QVREG_TRACE_STARTUP, from the process start to the first
//   paint of the login window;
// and in this process, the windows driven as by their user: 登录 to the console with its first
//   page painted, a fuzzy search, the next and the last page, the store window opened, and
//   every page loaded (page size 3000) with the process's peak resident memory after it.
//
// Each figure is the median of 5 runs (1 in the smoke run), split into cloudsim's own time
// (from its log lines) and the rest (the client and loopback). With --benchmark_min_time
// below 0.1 s (the smoke run) the world is 2,000 merchants; --merchants=N overrides.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSpinBox>
#include <QTableView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/grid.h"
#include "app/login_frame.h"
#include "app/main_window.h"
#include "app/modal_window.h"
#include "app/operation.h"
#include "app/ui_services.h"
#include "app/widgets.h"
#include "bench/bench_table.h"
#include "cloudsim/schema.h"
#include "cloudsim/sqlite_db.h"
#include "cloudsim/world.h"
#include "console/main_frame.h"
#include "service/settings.h"
#include "testsupport/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qv::bench::Goal;
using qv::bench::TableRow;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Config {
    int merchants = 100000;
    int runs = 5;
    bool smoke = false;
};

Config ReadConfig(int argc, char** argv) {
    Config c;
    int merchants = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--merchants=", 0) == 0) merchants = std::atoi(a.c_str() + 12);
        if (a.rfind("--benchmark_min_time=", 0) == 0 && std::atof(a.c_str() + 21) < 0.1)
            c.smoke = true;
    }
    if (c.smoke) {
        c.merchants = 2000;
        c.runs = 1;
    }
    if (merchants > 0) c.merchants = std::min(merchants, 100000);
    return c;
}

struct World {
    fs::path dir;
    std::string central;
    std::string partnerPhone, partnerPassword;
    std::string operatorPhone = cloudsim::kDefaultOperatorPhone;
};

// The newest merchant of the list (the row the console selects first) gets its own database,
// so that its store window opens; the others have none (written in seconds).
void GiveNewestMerchantADatabase(const cloudsim::WorldConfig& config) {
    cloudsim::Database central(config.CentralDbPath());
    cloudsim::Statement s = central.Prepare(
        "SELECT user_phone, user_name, mall_name, shen, shi, qu, address, user_ip, db_name, "
        "creat_time FROM user_list ORDER BY creat_time DESC LIMIT 1");
    if (!s.Step()) return;
    cloudsim::MerchantRecord m;
    m.user_phone = s.Text(0);
    m.user_name = s.Text(1);
    m.mall_name = s.Text(2);
    m.shen = s.Text(3);
    m.shi = s.Text(4);
    m.qu = s.Text(5);
    m.address = s.Text(6);
    m.creat_time = s.Text(9);
    cloudsim::CreateMerchantDatabase(config.ServerDir(s.Text(7)) / (s.Text(8) + ".db"), m);
}

// Writes the world in a child process, so that none of its memory counts in this one.
bool WriteWorld(World& w, int merchants) {
    std::random_device device;
    std::mt19937 rng(device());
    const int b = std::uniform_int_distribution<int>(16, 250)(rng);
    const int c = std::uniform_int_distribution<int>(0, 255)(rng);
    const int d = std::uniform_int_distribution<int>(0, 250)(rng);
    auto address = [&](int k) {
        return "127." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d + k);
    };
    w.central = address(0);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        try {
            cloudsim::WorldOptions options;
            options.centralAddress = w.central;
            options.serverAddresses = {address(1)};
            options.merchantCount = merchants;
            options.merchantDatabases = false;
            options.partnerOwnsAll = true;
            std::vector<cloudsim::DemoLogin> logins = cloudsim::InitWorld(w.dir, options);
            GiveNewestMerchantADatabase(cloudsim::LoadWorld(w.dir));
            std::ofstream out(w.dir.parent_path() / "logins.txt");
            for (const auto& l : logins)
                out << l.role << ' ' << l.phone << ' ' << l.password << '\n';
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_console: %s\n", e.what());
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::ifstream in(w.dir.parent_path() / "logins.txt");
    std::string role, phone, password;
    while (in >> role >> phone >> password) {
        if (role == "partner") {
            w.partnerPhone = phone;
            w.partnerPassword = password;
        }
    }
    return !w.partnerPhone.empty();
}

// Whether something accepts connections on address:port.
bool Answers(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1 &&
                    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

// cloudsim --data serving the world, its log lines (one per request, ending in "12.3 ms") read
// on a thread and their times summed.
class Cloud {
public:
    ~Cloud() { Stop(); }

    bool Start(const World& w) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string dir = w.dir.string();
        const char* args[] = {CLOUDSIM_PATH, "--data", dir.c_str(), nullptr};
        const int rc = posix_spawn(&pid_, CLOUDSIM_PATH, &actions, nullptr,
                                   const_cast<char* const*>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = -1;
            return false;
        }
        reader_ = std::thread([this, fd = fds[0]] { Read(fd); });
        // Serving once the first address answers.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (Answers(w.central, 1880)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) reader_.join();
    }

    // cloudsim's time for every request so far; the log line of a request follows its reply,
    // so a moment passes before it is read.
    double ServiceMs() const {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return static_cast<double>(serviceUs_.load()) / 1000;
    }

private:
    void Read(int fd) {
        std::string line;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    line += buf[i];
                    continue;
                }
                const auto end = line.rfind(" ms");
                const auto start = end == std::string::npos ? end : line.rfind(' ', end - 1);
                if (end != std::string::npos && start != std::string::npos &&
                    end + 3 == line.size())
                    serviceUs_ +=
                        static_cast<long long>(std::atof(line.c_str() + start + 1) * 1000);
                line.clear();
            }
        }
        close(fd);
    }

    pid_t pid_ = -1;
    std::thread reader_;
    std::atomic<long long> serviceUs_{0};
};

// ---- start: qvReg's own process ----

struct Start {
    double created = -1;  // process start to the main window being made
    double painted = -1;  // process start to the login window's first paint
};

Start StartOnce(const std::string& qvreg, const fs::path& config, const fs::path& trace) {
    std::error_code ec;
    fs::remove(trace, ec);
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                    "XDG_CONFIG_HOME=" + config.string(),
                                    "QVREG_TRACE_STARTUP=" + trace.string()};
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
            v.rfind("QVREG_TRACE_STARTUP=", 0) != 0)
            env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const char* args[] = {qvreg.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const std::int64_t t0 = MonotonicNs();
    const int rc = posix_spawn(&pid, qvreg.c_str(), &actions, nullptr,
                               const_cast<char* const*>(args), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Start s;
    if (rc != 0) return s;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && s.painted < 0) {
        std::ifstream in(trace);
        std::string name;
        long long ns = 0;
        while (in >> name >> ns) {
            const double ms = static_cast<double>(ns - t0) / 1e6;
            if (name == "windows_creating") s.created = ms;
            if (name == "login_painted") s.painted = ms;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return s;
}

// ---- the windows in this process ----

// Pumps events until widget has been painted once more (or 10 s passed); ms since t0.
double PaintedMs(QWidget* widget, Clock::time_point t0) {
    struct Watch : QObject {
        bool painted = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted = true;
            return false;
        }
    } watch;
    widget->installEventFilter(&watch);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!watch.painted && Clock::now() < deadline) {
        QApplication::processEvents();
        if (!watch.painted) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    widget->removeEventFilter(&watch);
    return watch.painted ? MsSince(t0) : -1;
}

struct Timed {
    std::vector<double> total, service;
    void Add(double ms, double serviceMs) {
        if (ms < 0) return;
        total.push_back(ms);
        service.push_back(serviceMs);
    }
};

struct Figures {
    Start start;
    std::vector<double> created, painted;
    Timed login, search, next, last, store, loadAll;
    Timed firstLogin;  // the first run's: cloudsim walks the list for its first page
    double rows = -1;
    double peakMb = -1;
};

double PeakResidentMb() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            in >> kb;
            return kb / 1024;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

// One run: a fresh main window, 登录, then the list's steps; the last run also loads every
// page.
void Run(const World& w, const Cloud& cloud, Figures& f, bool loadAll, int merchants) {
    app::TfrmMain* window = app::CreateMainWindows();
    window->showMaximized();
    app::TfamLogin* login = app::famLogin();
    PaintedMs(login->pnlMain(), Clock::now());
    login->edtLogin()->setText(QString::fromStdString(w.partnerPhone));
    login->edtPsw()->setText(QString::fromStdString(w.partnerPassword));

    auto step = [&](Timed& into, const std::function<QWidget*()>& act) {
        const double s0 = cloud.ServiceMs();
        const auto t0 = Clock::now();
        QWidget* painted = act();
        const double ms = painted ? PaintedMs(painted, t0) : -1;
        into.Add(ms, cloud.ServiceMs() - s0);
    };
    auto gridView = [] { return console::famMain()->cxGrd()->View()->viewport(); };

    Timed& loginInto = f.login.total.empty() && f.firstLogin.total.empty() ? f.firstLogin : f.login;
    step(loginInto, [&]() -> QWidget* {
        login->pnlLoginClick();
        // The first page arrives with the console; painted once it shows rows.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while ((!console::famMain() || console::famMain()->cxGrd()->RowCount() == 0) &&
               Clock::now() < deadline)
            QApplication::processEvents();
        return console::famMain() ? gridView() : nullptr;
    });
    if (!console::famMain()) {
        app::DestroyMainWindows();
        return;
    }
    console::MerchantPage* page = console::famMain()->tbShGl();
    step(f.search, [&]() -> QWidget* {
        page->edtSearch()->setText(QStringLiteral("138"));
        console::famMain()->edtSearchPropertiesButtonClick();
        return gridView();
    });
    step(f.next, [&]() -> QWidget* {
        page->lblPageNextClick();
        return gridView();
    });
    step(f.last, [&]() -> QWidget* {
        page->lblPageEndClick();
        return gridView();
    });
    // The store window of the newest merchant: the list without a search, first row.
    page->edtSearch()->setText(QString());
    console::famMain()->edtSearchPropertiesButtonClick();
    QApplication::processEvents();
    double storeMs = -1;
    const double s0 = cloud.ServiceMs();
    const auto t0 = Clock::now();
    // Shown first, then loaded: the figure runs until its stores are in and the cover is off.
    app::ModalHandler previous = app::SetModalHandler([&](QDialog& d) {
        storeMs = PaintedMs(&d, t0);
        while (storeMs >= 0 && app::Operation::Current()) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (storeMs >= 0) storeMs = MsSince(t0);
    });
    console::famMain()->btnMallInfoClick();
    app::SetModalHandler(previous);
    f.store.Add(storeMs, cloud.ServiceMs() - s0);

    if (loadAll) {
        page->Paging()->edtPageSize()->setValue(3000);
        page->Paging()->chkFy()->setChecked(false);
        app::PromptHandler answer =
            app::SetPromptHandler([](const app::PromptRequest&) { return QMessageBox::Yes; });
        step(f.loadAll, [&]() -> QWidget* {
            console::famMain()->edtSearchPropertiesButtonClick();
            return gridView();
        });
        app::SetPromptHandler(answer);
        f.rows = console::famMain()->cxGrd()->RowCount();
        f.peakMb = PeakResidentMb();
        if (f.rows != merchants) f.peakMb = -1;
    }
    app::DestroyMainWindows();
}

void Rows(const char* what, const Timed& t, Goal goal, double target) {
    const double total = Median(t.total);
    // The split of the run whose total is the median.
    double service = -1;
    for (std::size_t i = 0; i < t.total.size(); ++i)
        if (t.total[i] == total) service = t.service[i];
    TableRow(what, total, "ms", goal, target);
    TableRow(std::string("  of which cloudsim's service"), service, "ms");
    TableRow(std::string("  of which the client and loopback"),
             total < 0 || service < 0 ? -1 : total - service, "ms");
}

}  // namespace

int main(int argc, char** argv) {
    const Config config = ReadConfig(argc, argv);
    qv::test::TempDir temp;
    World world;
    world.dir = temp.path() / "world";
    const auto w0 = Clock::now();
    if (!WriteWorld(world, config.merchants)) {
        std::fprintf(stderr, "bench_console: the world could not be written\n");
        return 1;
    }
    const double worldSeconds = MsSince(w0) / 1000;
    Cloud cloud;
    if (!cloud.Start(world)) {
        std::fprintf(stderr, "bench_console: cloudsim did not start on %s\n",
                     world.central.c_str());
        return 1;
    }

    // qvReg reads qvreg.ini from the configuration folder when none lies beside it.
    fs::create_directories(temp.path() / "config" / "qvreg");
    std::ofstream(temp.path() / "config" / "qvreg" / "qvreg.ini")
        << "[Service]\nServiceHost=" << world.central << "\nServicePhoneNo=" << world.operatorPhone
        << "\nResetPassword=8888\n";
    Figures f;
    for (int i = 0; i < config.runs; ++i) {
        const Start s = StartOnce(QVREG_PATH, temp.path() / "config", temp.path() / "trace.txt");
        if (s.painted >= 0) {
            f.created.push_back(s.created);
            f.painted.push_back(s.painted);
        }
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    service::ServiceSettings settings;
    settings.serviceHost = world.central;
    settings.servicePhoneNo = world.operatorPhone;
    settings.resetPassword = "8888";
    service::ApplySettings(settings);
    console::InstallConsole();
    // One run more than the median needs: the first logs in before cloudsim has walked the list.
    for (int i = 0; i <= config.runs; ++i)
        Run(world, cloud, f, i == config.runs, config.merchants);
    cloud.Stop();

    std::printf(
        "\nThe console against cloudsim (a process of its own) on loopback, offscreen: one "
        "partner with %d merchants, %d cores, median of %d%s\n",
        config.merchants, static_cast<int>(std::thread::hardware_concurrency()), config.runs,
        config.smoke ? " (smoke run: small world)" : "");
    qv::bench::SetTableSection("Console, " + std::to_string(config.merchants) + " merchants");
    TableRow("world written", worldSeconds, "s");
    TableRow("start: process start to the main window made", Median(f.created), "ms");
    TableRow("start: process start to the login window painted", Median(f.painted), "ms",
             Goal::kAtMost, 400);
    Rows("登录 to the console with its first page of 50 painted", f.login, Goal::kAtMost, 300);
    Rows("  the same, the first after cloudsim started (one run)", f.firstLogin, Goal::kAtMost,
         300);
    Rows("fuzzy search \"138\", first page painted", f.search, Goal::kNone, 0);
    Rows("next page painted", f.next, Goal::kNone, 0);
    Rows("last page painted", f.last, Goal::kNone, 0);
    Rows("store window opened and painted", f.store, Goal::kAtMost, 200);
    TableRow("load all (page size 3000), rows", f.rows, "rows");
    TableRow("  time, to the grid painted", Median(f.loadAll.total), "ms");
    TableRow("peak resident memory of the console, every row loaded", f.peakMb, "MB", Goal::kAtMost,
             250);
    return 0;
}
