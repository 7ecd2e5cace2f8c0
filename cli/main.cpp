#include <exception>
#include <iostream>

#include "cli/cli_io.h"
#include "cli/commands.h"

namespace {

void PrintHelp() {
    std::cout << "usage: qvctl GROUP COMMAND [ARGS...]\n"
                 "Operator tool over the partner console's libraries.\n\n"
                 "groups:\n";
    for (const auto& group : qvctl::CommandGroups()) {
        std::cout << "  " << group.name << std::string(12 - std::string(group.name).size(), ' ')
                  << group.summary << "\n";
    }
    std::cout << "\n'qvctl GROUP --help' describes a group's commands.\n"
                 "Exit status: 0 on success, 1 on bad input or failure, 2 on bad usage.\n";
}

}  // namespace

int main(int argc, char** argv) {
    qvctl::Args args(argv + 1, argv + argc);
    if (args.empty()) {
        PrintHelp();
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintHelp();
        return 0;
    }
    for (const auto& group : qvctl::CommandGroups()) {
        if (args[0] != group.name) continue;
        try {
            return group.run(qvctl::Args(args.begin() + 1, args.end()));
        } catch (const std::exception& e) {
            // One line, whatever the text (often a server's) holds.
            std::cerr << "qvctl " << group.name << ": " << qvctl::TerminalSafe(e.what(), false)
                      << "\n";
            return 1;
        }
    }
    std::cerr << "qvctl: unknown group '" << args[0] << "' (see qvctl --help)\n";
    return 2;
}
