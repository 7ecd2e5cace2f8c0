#include "cli/cli_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include "platform/escaped_text.h"

namespace qvctl {

Bytes ReadInput(const std::string& path) {
    if (path == "-") {
        std::cin >> std::noskipws;
        Bytes data{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        if (std::cin.bad()) throw CommandError("cannot read standard input");
        return data;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw CommandError(path + ": is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CommandError(path + ": " + std::strerror(errno));
    Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw CommandError(path + ": read failed");
    return data;
}

void WriteOutput(const std::string& path, const Bytes& data) {
    if (path == "-") {
        std::cout.write(reinterpret_cast<const char*>(data.data()),
                        static_cast<std::streamsize>(data.size()));
        std::cout.flush();
        if (!std::cout) throw CommandError("cannot write standard output");
        return;
    }
    std::filesystem::path target(path);
    std::filesystem::path temp = target;
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw CommandError(path + ": " + std::strerror(errno));
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            throw CommandError(path + ": write failed");
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw CommandError(path + ": " + ec.message());
    }
}

std::string TerminalSafe(std::string_view text, bool keepLayout) {
    return platform::EscapeControls(text, {.keepLayout = keepLayout});
}

void WriteServerText(std::string_view text) {
    if (::isatty(STDOUT_FILENO)) {
        std::cout << TerminalSafe(text, true);
    } else {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::cout.flush();
    if (!std::cout) throw CommandError("cannot write standard output");
}

}  // namespace qvctl
