/*
 * Compresses a file to a raw LZO block, or decodes one, for "qvctl lzo". RunLzo checks the
 * argument shape and reads IN whole. It refuses input above nx::kLzoMaxInput before compressing,
 * and turns a decoding error into a CommandError naming IN. OUT is written only after the
 * conversion has succeeded.
 */
#include <iostream>

#include "cli/cli_io.h"
#include "cli/commands.h"
#include "transfer/nxlzo.h"

namespace qvctl {
namespace {

constexpr const char* kLzoHelp =
    "usage: qvctl lzo compress IN OUT\n"
    "       qvctl lzo decompress IN OUT\n"
    "Writes or reads a compressed block: a length header (2 bytes below 32,768 input bytes,\n"
    "else 4) followed by an LZO1X-1 stream without end marker. IN or OUT may be '-' for\n"
    "standard input or output. A block that does not decode is refused and OUT is left\n"
    "untouched.\n";

}  // namespace

// Help goes to standard output with status 0. A wrong argument shape prints it to standard error
// with status 2.
int RunLzo(const Args& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kLzoHelp;
        return 0;
    }
    if (args.size() != 3 || (args[0] != "compress" && args[0] != "decompress")) {
        std::cerr << kLzoHelp;
        return 2;
    }
    Bytes input = ReadInput(args[1]);
    Bytes output;
    if (args[0] == "compress") {
        if (input.size() > nx::kLzoMaxInput) throw CommandError(args[1] + ": input too large");
        output = nx::LzoCompress(input);
    } else {
        try {
            output = nx::LzoDecompress(input);
        } catch (const nx::ELzoError& e) {
            throw CommandError(args[1] + ": " + e.what());
        }
    }
    WriteOutput(args[2], output);
    return 0;
}

}  // namespace qvctl
