/*
 * Implements `qvctl fish`. Parse turns the arguments into Options, ReadSecret reads the key and
 * the optional IV from files or from the first lines of standard input, and a TNXFish set up with
 * that key, IV, mode and string mode encrypts or decrypts the rest of standard input. Input reads
 * standard input only once and hands out its leading lines before the data, so the key must be
 * read before the IV and both before Rest. Usage errors exit 2; read, key and cipher failures
 * become CommandError.
 */
#include <iostream>
#include <optional>
#include <string>

#include "cli/cli_io.h"
#include "cli/commands.h"
#include "platform/codepage.h"
#include "transfer/NXFish.h"

namespace qvctl {
namespace {

constexpr const char* kFishHelp =
    "usage: qvctl fish encrypt --key-file FILE [--mode ecb|cbc|cfb|ofb] [--iv-file FILE] [--raw]\n"
    "       qvctl fish decrypt --key-file FILE [--mode ecb|cbc|cfb|ofb] [--iv-file FILE] [--raw]\n"
    "Encrypts the bytes of standard input, as they are, with Blowfish (padded to whole\n"
    "8-byte blocks) and writes the text form of encrypted-string goods to standard output, or\n"
    "the raw cipher bytes with --raw; decrypt reverses it (one trailing newline of a text form\n"
    "is dropped). The mode is ecb unless given; cbc, cfb and ofb need --iv-file.\n"
    "FILE holds the key or IV as UTF-8 text, one trailing newline dropped; it is converted to\n"
    "code page 936, and a key must come to 1 to 56 bytes. Keys and IVs are never given on the\n"
    "command line. FILE '-' takes the first line of standard input (the key's before the IV's)\n"
    "and the data is the rest.\n";

// The defaults are ECB encryption to the text form; modeName is used only in the message about a
// missing IV.
struct Options {
    bool encrypt = true;
    std::string keyFile;
    std::optional<std::string> ivFile;
    nx::TCipherMode mode = nx::TCipherMode::ECB;
    std::string modeName = "ecb";
    bool raw = false;
};

// Returns an error text for bad usage, empty when the options are complete.
std::string Parse(const Args& args, Options& options) {
    if (args.empty() || (args[0] != "encrypt" && args[0] != "decrypt")) {
        return "expected 'encrypt' or 'decrypt'";
    }
    options.encrypt = args[0] == "encrypt";
    // A later occurrence of an option replaces an earlier one; --raw is the only option that takes
    // no value.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--raw") {
            options.raw = true;
            continue;
        }
        if (a != "--key-file" && a != "--iv-file" && a != "--mode")
            return "unknown option '" + a + "'";
        // A value-taking option given as the last argument is a usage error rather than a read
        // past the end.
        if (i + 1 == args.size()) return a + " needs a value";
        const std::string& value = args[++i];
        if (a == "--key-file") {
            options.keyFile = value;
        } else if (a == "--iv-file") {
            options.ivFile = value;
        } else if (value == "ecb" || value == "cbc" || value == "cfb" || value == "ofb") {
            options.modeName = value;
            options.mode = value == "ecb"   ? nx::TCipherMode::ECB
                           : value == "cbc" ? nx::TCipherMode::CBC
                           : value == "cfb" ? nx::TCipherMode::CFB
                                            : nx::TCipherMode::OFB;
        } else {
            return "unknown mode '" + value + "' (ecb, cbc, cfb or ofb)";
        }
    }
    // Checked after the loop, so options may come in any order.
    if (options.keyFile.empty()) return "--key-file is required";
    if (options.mode != nx::TCipherMode::ECB && !options.ivFile) {
        return "mode " + options.modeName + " needs --iv-file";
    }
    return {};
}

// Drops one LF and then one CR, so both "k\n" and "k\r\n" give "k"; only one line ending is
// removed.
std::string DropTrailingNewline(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Standard input, read once; FILE '-' takes lines from its start.
class Input {
public:
    // Returns the next line with its newline, or everything left when no newline follows; at the
    // end of the input it returns an empty string.
    std::string TakeLine() {
        Load();
        std::size_t end = data_.find('\n', offset_);
        std::size_t next = end == std::string::npos ? data_.size() : end + 1;
        std::string line = data_.substr(offset_, next - offset_);
        offset_ = next;
        return line;
    }
    Bytes Rest() {
        Load();
        return Bytes(data_.begin() + static_cast<std::ptrdiff_t>(offset_), data_.end());
    }

private:
    // Standard input is read whole on first use, whether by TakeLine or by Rest.
    void Load() {
        if (loaded_) return;
        Bytes bytes = ReadInput("-");
        data_.assign(bytes.begin(), bytes.end());
        loaded_ = true;
    }
    std::string data_;
    std::size_t offset_ = 0;
    bool loaded_ = false;
};

// A key or IV text; it must survive the trip to code page 936 unchanged, or two different
// keys could silently become the same bytes.
std::string ReadSecret(const std::string& file, const char* what, Input& input) {
    std::string raw;
    if (file == "-") {
        raw = input.TakeLine();
    } else {
        Bytes bytes = ReadInput(file);
        raw.assign(bytes.begin(), bytes.end());
    }
    const std::string text = DropTrailingNewline(raw);
    const std::string source = file == "-" ? "standard input" : file;
    // Re-encoding as UTF-8 changes invalid sequences, so any difference marks the text as not
    // UTF-8.
    if (platform::EncodeCodePage(text, platform::kCodePageUtf8) != text) {
        throw CommandError(source + ": the " + what + " is not valid UTF-8 text");
    }
    const std::string bytes = platform::TextToBytes(text, platform::kCodePageGbk);
    // If the round trip through code page 936 does not return the same text, some character was
    // lost.
    if (platform::BytesToText(bytes, platform::kCodePageGbk) != text) {
        throw CommandError(source + ": the " + what +
                           " holds characters that code page 936 cannot represent");
    }
    return text;
}

}  // namespace

int RunFish(const Args& args) {
    // Help is recognised only when it is the sole argument.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kFishHelp;
        return 0;
    }
    Options options;
    if (std::string error = Parse(args, options); !error.empty()) {
        std::cerr << "qvctl fish: " << error << " (see qvctl fish --help)\n";
        return 2;
    }

    Input input;
    nx::TNXFish fish;
    const std::string key = ReadSecret(options.keyFile, "key", input);
    try {
        fish.InitialiseString(key);
    } catch (const nx::Exception& e) {
        // A key error from the cipher is reported under the key's source.
        throw CommandError((options.keyFile == "-" ? "standard input" : options.keyFile) + ": " +
                           e.what());
    }
    // The IV is read after the key, so when both come from '-' the key is the first line and the
    // IV the second.
    if (options.ivFile) fish.LoadIVString(ReadSecret(*options.ivFile, "IV", input));
    fish.SetCipherMode(options.mode);
    // With --raw the cipher reads and writes plain bytes; otherwise the string mode produces and
    // expects the encoded text form.
    fish.SetStringMode(options.raw ? nx::TStringMode::smNormal : nx::TStringMode::smEncode);

    Bytes data = input.Rest();
    if (!options.encrypt && !options.raw) {
        // The text form has no line breaks of its own; tolerate the one a shell adds.
        std::string text = DropTrailingNewline(std::string(data.begin(), data.end()));
        data.assign(text.begin(), text.end());
    }
    Bytes output;
    try {
        if (options.encrypt) {
            fish.EncAnsiString(data, output);
        } else {
            fish.DecAnsiString(data, output);
        }
    } catch (const nx::Exception& e) {
        throw CommandError(std::string("standard input: ") + e.what());
    }
    WriteOutput("-", output);
    return 0;
}

}  // namespace qvctl
