#pragma once

// qvctl's command groups. Each takes the arguments after its group name and returns the
// exit status; a CommandError thrown out of one is reported by main.

#include <string>
#include <vector>

namespace qvctl {

using Args = std::vector<std::string>;

struct CommandGroup {
    const char* name;
    const char* summary;
    int (*run)(const Args& args);
};

int RunLzo(const Args& args);
int RunParcel(const Args& args);
int RunCds(const Args& args);
int RunTable(const Args& args);
int RunFish(const Args& args);
int RunScramble(const Args& args);
int RunUnscramble(const Args& args);
int RunCall(const Args& args);
int RunExecSql(const Args& args);
int RunLogin(const Args& args);
int RunFetch(const Args& args);
int RunUpload(const Args& args);
// bulk_commands.cpp
int RunMerchants(const Args& args);
int RunStores(const Args& args);
int RunPayments(const Args& args);
int RunServers(const Args& args);
// journal_command.cpp
int RunJournal(const Args& args);

// The groups qvctl offers, in the order its help lists them.
const std::vector<CommandGroup>& CommandGroups();

}  // namespace qvctl
