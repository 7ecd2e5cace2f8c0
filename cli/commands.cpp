#include "cli/commands.h"

namespace qvctl {

const std::vector<CommandGroup>& CommandGroups() {
    static const std::vector<CommandGroup> groups = {
        {"lzo", "compress and decompress LZO1X blocks", RunLzo},
    };
    return groups;
}

}  // namespace qvctl
