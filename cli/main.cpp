/*
 * Entry point of qvctl: the first argument picks a command group, and the remaining arguments go
 * to that group's run function. With no arguments the help is printed and the status is 2. With
 * --help, -h or help it is printed and the status is 0. An unknown group gives status 2. Any
 * std::exception that escapes a group becomes a single line on standard error, prefixed with the
 * group's name, and the status is 1.
 */
#include <exception>
#include <iostream>

#include <unistd.h>

#include "cli/cli_io.h"
#include "cli/commands.h"

namespace {

// Each group name is padded with spaces to 12 columns so the summaries line up. For example, a
// 7-character name such as "journal" gets 5 spaces.
void PrintHelp() {
    std::cout << "usage: qvctl GROUP COMMAND [ARGS...]\n"
                 "Operator tool over the partner console's libraries.\n\n"
                 "groups:\n";
    for (const auto& group : qvctl::CommandGroups()) {
        std::cout << "  " << group.name << std::string(12 - std::string(group.name).size(), ' ')
                  << group.summary << "\n";
    }
    std::cout
        << "\nThe console's work, logging in once as --phone P with the password from\n"
           "--password-file F, the QVREG_PASSWORD environment variable or a prompt without echo\n"
           "(never from the command line):\n"
           "  qvctl merchants list [--search T] [--fuzzy] [--all] [--format csv|json|xlsx] [--out "
           "F]\n"
           "  qvctl merchants import FILE [--dry-run] [--keep-going] [--resume] [--out F]\n"
           "    [--failed F]\n"
           "  qvctl merchants template [--out F]\n"
           "  qvctl stores list MERCHANT_PHONE [--format csv|json|xlsx] [--out F]\n"
           "  qvctl stores import MERCHANT_PHONE FILE [--update] [--dry-run] [--keep-going]\n"
           "    [--resume] [--out F] [--failed F]\n"
           "  qvctl stores template [--out F]\n"
           "  qvctl payments import MERCHANT_PHONE fubei|suixingfu FILE [--dry-run]\n"
           "    [--keep-going] [--resume] [--out F] [--failed F]\n"
           "  qvctl payments template fubei|suixingfu [--out F]\n"
           "  qvctl servers list [--format csv|json]\n"
           "  qvctl servers reset-flag (--all | ADDRESS...)\n"
           "  qvctl servers upload sql|plugins DIR (--all | ADDRESS...)\n"
           "  qvctl journal list [--format csv|json|xlsx] [--outcome O] [--since DATE]\n"
           "    [--merchant PHONE] [--out F]\n"
           "  qvctl journal show ID\n"
           "  qvctl journal reconcile\n"
           "  qvctl journal prune --before DATE\n"
           "Every write is recorded first in the journal of writes (qvctl journal --help).\n"
           "An import's result file goes to standard output or --out F; --dry-run sends nothing.\n"
           "On a terminal, server and file text is escaped and one message shown up to 64 KiB;\n"
           "--full (anywhere after GROUP) shows every message whole.\n"
           "\n'qvctl GROUP --help' describes a group's commands.\n"
           "Exit status: 0 on success, 1 on bad input or failure (an import: any row that did not\n"
           "succeed), 2 on bad usage.\n";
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
        qvctl::Args rest;
        // Every --full after the group name is taken out here, wherever it stands. It switches on
        // full messages before the group runs, so no group's option parser ever sees it.
        for (auto it = args.begin() + 1; it != args.end(); ++it) {
            if (*it == "--full") {
                qvctl::SetFullMessages(true);
            } else {
                rest.push_back(*it);
            }
        }
        try {
            return group.run(rest);
        } catch (const std::exception& e) {
            // One line, whatever the text (often a server's) holds.
            std::cerr << "qvctl " << group.name << ": "
                      << (isatty(STDERR_FILENO) ? qvctl::TerminalMessage(e.what(), false)
                                                : qvctl::TerminalSafe(e.what(), false))
                      << "\n";
            return 1;
        }
    }
    std::cerr << "qvctl: unknown group '" << args[0] << "' (see qvctl --help)\n";
    return 2;
}
