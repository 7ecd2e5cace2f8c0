/*
 * Lists qvctl's command groups, each with its one-line summary and entry point.
 */
#include "cli/commands.h"

namespace qvctl {

const std::vector<CommandGroup>& CommandGroups() {
    // Built once, on the first call. The order here is the order in which help lists the groups,
    // and each run function receives the arguments that follow its group name. A new group needs
    // its Run function declared in commands.h and an entry here.
    static const std::vector<CommandGroup> groups = {
        {"lzo", "compress and decompress LZO1X blocks", RunLzo},
        {"parcel", "dump and pack parcel images", RunParcel},
        {"cds", "dump client data set packets as JSON or CSV", RunCds},
        {"table", "dump memory table streams as JSON", RunTable},
        {"fish", "encrypt and decrypt with Blowfish, keys from files", RunFish},
        {"scramble", "scramble text with a key from a file", RunScramble},
        {"unscramble", "turn scrambled text back with a key from a file", RunUnscramble},
        {"call", "post a named operation in the service envelope", RunCall},
        {"exec-sql", "have a registration service execute a statement", RunExecSql},
        {"login", "log in as a partner and print the session", RunLogin},
        {"fetch", "fetch a statement's result from a data service", RunFetch},
        {"upload", "upload a file to a cloud server's upload service", RunUpload},
        {"merchants", "list merchants, import them from a CSV file", RunMerchants},
        {"stores", "list a merchant's stores, import them from a CSV file", RunStores},
        {"payments", "import stores' payment accounts from a CSV file", RunPayments},
        {"servers", "list cloud servers, reset their update flag, upload files", RunServers},
        {"journal", "list, show, reconcile and prune the journal of writes", RunJournal},
    };
    return groups;
}

}  // namespace qvctl
