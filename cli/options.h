#pragma once

// "--name value" options and "--flag" switches after a command's name.

#include <map>
#include <set>
#include <string>

#include "cli/cli_io.h"
#include "cli/commands.h"

namespace qvctl {

class Options {
public:
    // valued: names that take a value; flags: names that do not. Anything else is refused.
    Options(const Args& args, std::size_t first, const std::set<std::string>& valued,
            const std::set<std::string>& flags);

    bool Has(const std::string& name) const { return values_.count(name) || flags_.count(name); }
    // The value of a required option; raises CommandError naming it when missing.
    const std::string& Required(const std::string& name) const;
    std::string Value(const std::string& name, const std::string& fallback = {}) const;

private:
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
};

}  // namespace qvctl
