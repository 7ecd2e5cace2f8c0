/*
 * Parses a command line's tail, from index first on, into valued options and flag switches,
 * refusing anything else with CommandError. Every argument must start with "--". A valued option
 * always takes the next argument as its value, even one starting with "--", and may appear only
 * once. A repeated flag is simply recorded again. Required and Value then read only the parsed
 * values.
 */
#include "cli/options.h"

namespace qvctl {

Options::Options(const Args& args, std::size_t first, const std::set<std::string>& valued,
                 const std::set<std::string>& flags) {
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) throw CommandError("unexpected argument '" + arg + "'");
        std::string name = arg.substr(2);
        if (flags.count(name)) {
            flags_.insert(name);
        } else if (valued.count(name)) {
            if (i + 1 >= args.size()) throw CommandError("--" + name + " needs a value");
            if (values_.count(name)) throw CommandError("--" + name + " given twice");
            values_[name] = args[++i];
        } else {
            throw CommandError("unknown option " + arg);
        }
    }
}

const std::string& Options::Required(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) throw CommandError("--" + name + " is required");
    return it->second;
}

std::string Options::Value(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

}  // namespace qvctl
