/*
 * Runs the scramble and unscramble commands, which share one Run routine and differ only in its
 * direction flag. The key comes from a named file and the text from standard input, and each loses
 * one trailing newline. The result is written to standard output as a single line. Before
 * scrambling, both the key and the text must be valid UTF-8, hold no NUL, and come back unchanged
 * from a round trip through code page 936; unscrambling checks only the key that way. Conversion
 * errors from the unscrambler surface as command errors naming standard input.
 */
#include <iostream>
#include <string>

#include "cli/cli_io.h"
#include "cli/commands.h"
#include "platform/codepage.h"
#include "transfer/NXFish.h"
#include "transfer/nxcommon.h"

namespace qvctl {
namespace {

// Printed to standard output for --help or -h with status 0, and to standard error with status 2
// for any other argument list that is not exactly --key-file and one value.
constexpr const char* kScrambleHelp =
    "usage: qvctl scramble --key-file KEYFILE < TEXT\n"
    "       qvctl unscramble --key-file KEYFILE < SCRAMBLED\n"
    "Scrambles UTF-8 text from standard input into the hexadecimal text of scrambled-string\n"
    "goods, or turns such text back. The text is scrambled in code page 936, so it may hold\n"
    "only characters that code page represents. KEYFILE holds the key as UTF-8 text; keys\n"
    "are never given on the command line. One trailing newline of the input and of the key\n"
    "file is dropped, and the output ends with one newline.\n";

// Drops at most one final line feed; a carriage return before it stays, so a key file saved with
// CRLF endings keeps its CR and then takes part in the key as it stands.
std::string WithoutTrailingNewline(const Bytes& data) {
    std::string text(data.begin(), data.end());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Counts text as valid UTF-8 only when EncodeCodePage, asked for the UTF-8 code page, hands back
// exactly the same bytes.
bool IsValidUtf8(const std::string& text) {
    return platform::EncodeCodePage(text, platform::kCodePageUtf8) == text;
}

// The scrambler works on code page 936 bytes: text that does not survive the trip, or that
// holds a zero byte (which comes back as another byte), would not round-trip.
void RequireScramblableText(const std::string& text, const std::string& what) {
    // The checks run in this order, so the message names the first problem found: invalid UTF-8,
    // then a NUL, then a character with no code page 936 form; what prefixes each message, for
    // example "standard input" or "KEYFILE: the key".
    if (!IsValidUtf8(text)) throw CommandError(what + " is not valid UTF-8 text");
    if (text.find('\0') != std::string::npos) throw CommandError(what + " holds a NUL character");
    const std::string bytes = platform::TextToBytes(text, platform::kCodePageGbk);
    if (platform::BytesToText(bytes, platform::kCodePageGbk) != text) {
        throw CommandError(what + " holds characters that code page 936 cannot represent");
    }
}

// "-" is refused because standard input is read afterwards for the text. A file holding only a
// newline counts as empty, and the key must pass the same code page check as scrambled text, in
// both directions.
std::string ReadKey(const std::string& keyFile) {
    if (keyFile == "-") {
        throw CommandError("the key cannot come from standard input, which carries the text");
    }
    const std::string key = WithoutTrailingNewline(ReadInput(keyFile));
    if (key.empty()) throw CommandError(keyFile + ": the key file is empty");
    RequireScramblableText(key, keyFile + ": the key");
    return key;
}

void WriteLine(const std::string& text) {
    const std::string line = text + "\n";
    WriteOutput("-", Bytes(line.begin(), line.end()));
}

// Returns 0 on success and 2 on bad usage; read failures, rejected text and unscrambling errors
// leave as CommandError. The key is read and checked before standard input is touched.
int Run(const Args& args, bool scramble) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kScrambleHelp;
        return 0;
    }
    if (args.size() != 2 || args[0] != "--key-file") {
        std::cerr << kScrambleHelp;
        return 2;
    }
    const std::string key = ReadKey(args[1]);
    const std::string input = WithoutTrailingNewline(ReadInput("-"));
    if (scramble) {
        RequireScramblableText(input, "standard input");
        WriteLine(nx::ScrambleString(input, key));
        return 0;
    }
    // Only EConvertError is caught here; its message is kept and prefixed with "standard input: "
    // so the user sees which input was rejected.
    try {
        WriteLine(nx::UnscrambleString(input, key));
    } catch (const nx::EConvertError& e) {
        throw CommandError(std::string("standard input: ") + e.what());
    }
    return 0;
}

}  // namespace

int RunScramble(const Args& args) {
    return Run(args, true);
}

int RunUnscramble(const Args& args) {
    return Run(args, false);
}

}  // namespace qvctl
