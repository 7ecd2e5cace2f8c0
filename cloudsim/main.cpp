// cloudsim: the central host and the cloud servers of a demo world, on loopback addresses.

#include <csignal>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cloudsim/cloud_service.h"
#include "cloudsim/world.h"

namespace {

constexpr const char* kUsage = R"(usage:
  cloudsim --init DIR [--central ADDR] [--servers ADDR,ADDR...] [--operator-phone P]
           [--merchants N]
      Writes a fresh demo world into DIR (empty or absent): the central host at ADDR
      (default 127.0.0.1), the cloud servers (default 127.0.0.2 to 127.0.0.4), the operator
      account with phone P (default 4008001880, use the tool's ServicePhoneNo), a partner,
      a sub-partner and N merchants (default 300). Prints the demo logins, one per line,
      as "<role> <phone> <password>", and exits.
  cloudsim --data DIR [--port N] [--allow-remote]
      Serves every address the world in DIR names on port N (default 1880) until SIGINT or
      SIGTERM: registration (/qvRegApi.asq), data (/qvSellGetDataApi.asq), store
      (/qvSellMangerApi.asq) and upload (/upfile.asq) services. Uploaded files land under
      DIR/files/<server address>/. One log line per request goes to standard error.
  cloudsim --help
      Shows this text.
Addresses must be in 127.0.0.0/8 unless --allow-remote is given (to --init and --data).
The services take requests without any credential: data-service SELECTs read every table
(merchant passwords and payment secrets included), tokens go to whoever names a partner's
phone, and uploads and the update-flag reset need no login. Anyone who can reach a
non-loopback address can do all of that, so use --allow-remote on a trusted network only.
)";

// Splits on commas and drops empty items, so "a,,b," gives a and b, and an empty text gives no
// items at all.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) items.push_back(item);
    return items;
}

// Prints the problem and then the whole usage text, and returns 2 for main to return as its exit
// status.
int Usage(const std::string& problem) {
    std::cerr << "cloudsim: " << problem << "\n" << kUsage;
    return 2;
}

}  // namespace

// Reads every argument before acting, then either writes a world and prints its logins or serves a
// world until a signal; bad arguments exit 2, a failure while running exits 1, and success exits
// 0.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string initDir, dataDir;
    cloudsim::WorldOptions options;
    int port = 1880;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Takes the next argument as this option's value and advances i past it, so the loop
            // does not read it again; at the end of the list it throws, and the catch below turns
            // that into a usage message.
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
                return args[++i];
            };
            if (a == "--help" || a == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (a == "--init") {
                initDir = value();
            } else if (a == "--data") {
                dataDir = value();
            } else if (a == "--central") {
                options.centralAddress = value();
            } else if (a == "--servers") {
                options.serverAddresses = SplitList(value());
            } else if (a == "--operator-phone") {
                options.operatorPhone = value();
            } else if (a == "--allow-remote") {
                options.allowRemote = true;
            } else if (a == "--merchants") {
                // std::stoi throws std::invalid_argument or std::out_of_range on text that is not
                // a number or is too large, and both reach the usage path below.
                options.merchantCount = std::stoi(value());
            } else if (a == "--port") {
                port = std::stoi(value());
                if (port < 1 || port > 65535) throw std::invalid_argument("port out of range");
            } else {
                // Any other argument is rejected, including a stray value with no option before
                // it.
                throw std::invalid_argument("unknown argument " + a);
            }
        }
    } catch (const std::exception& e) {
        return Usage(e.what());
    }
    // Exactly one mode must be given, so both or neither is a usage error; an option that only the
    // other mode reads, such as --port with --init, is accepted and has no effect.
    if (initDir.empty() == dataDir.empty()) return Usage("give either --init DIR or --data DIR");

    try {
        if (!initDir.empty()) {
            // The options only shape the world written here, and each login is printed on a line
            // of its own.
            for (const auto& login : cloudsim::InitWorld(initDir, options))
                std::cout << login.role << ' ' << login.phone << ' ' << login.password << '\n';
            return 0;
        }
        // SIGINT and SIGTERM are blocked and then collected by sigwait, so stopping runs on this
        // thread as ordinary code rather than inside a signal handler.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // Blocked before any thread starts, so only the wait below receives them.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        // allowRemote is passed again when loading, so a world written earlier also goes through
        // the address check; each request's log line reaches standard error through the callback.
        cloudsim::CloudService service(cloudsim::LoadWorld(dataDir, options.allowRemote),
                                       [](const std::string& line) { std::cerr << line << '\n'; });
        service.Start(port);
        std::cerr << "cloudsim: central host " << service.World().centralAddress
                  << ", cloud servers";
        for (const auto& s : service.World().serverAddresses)
            std::cerr << ' ' << s;
        std::cerr << ", port " << port << std::endl;
        int received = 0;
        // Blocks until one of the two signals arrives; received then holds its number for the
        // message below.
        sigwait(&signals, &received);
        std::cerr << "cloudsim: stopping (" << strsignal(received) << ")" << std::endl;
        // Stop runs before a normal return; an exception from loading, starting or stopping ends
        // instead with status 1.
        service.Stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "cloudsim: " << e.what() << '\n';
        return 1;
    }
}
