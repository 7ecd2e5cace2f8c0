#pragma once

// Input and output helpers shared by qvctl's commands.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvctl {

// A failure the command reports as one line on standard error, with exit status 1.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Bytes = std::vector<std::uint8_t>;

// Whole contents of a file, or of standard input for "-".
Bytes ReadInput(const std::string& path);

// Writes data to a file, or to standard output for "-". A file is written beside its final
// name and renamed into place, so that a failure leaves no partial file behind.
void WriteOutput(const std::string& path, const Bytes& data);

}  // namespace qvctl
