#pragma once

// One write as the journal keeps it: written before the request leaves (pending) and completed
// when its answer comes. What an entry holds is shown to people and exported, so it never holds
// a secret: a password reset says what the password became, an AppSecret keeps its last two
// characters only (MaskSecret).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace journal {

// The operations, by the names the journal gives them.
inline constexpr char kMerchantRegister[] = "merchant.register";
inline constexpr char kMerchantEdit[] = "merchant.edit";
inline constexpr char kStoreAdd[] = "store.add";
inline constexpr char kStoreEdit[] = "store.edit";
inline constexpr char kStoreResetPassword[] = "store.reset-password";
inline constexpr char kPaymentSave[] = "payment.save";
inline constexpr char kServerResetFlag[] = "server.reset-flag";
inline constexpr char kServerUpload[] = "server.upload";

inline constexpr char kSourceConsole[] = "qvReg";
inline constexpr char kSourceCli[] = "qvctl";

// What a reset password is recorded as.
inline constexpr char kPasswordResetText[] = "reset to the configured default";

enum class Outcome {
    kPending,  // the request is on its way (read as unknown once its program is gone)
    kOk,
    kFailed,
    kUnknown,  // the request went out and no answer came
    kNotSent,
};

const char* OutcomeName(Outcome outcome);
std::optional<Outcome> OutcomeFromName(std::string_view name);

// A field of the record: for an edit its value before and after, for an add its value (before
// empty and edit false).
struct Change {
    std::string field;
    std::string before;
    std::string after;
    bool edit = false;

    bool operator==(const Change&) const = default;
};

// The import a bulk row belongs to.
struct ImportRef {
    std::string file;  // the file's name as given
    std::string hash;  // the SHA-256 of its bytes, hex
    int row = 0;       // the row's line in the file

    bool operator==(const ImportRef&) const = default;
};

struct Entry {
    std::int64_t id = 0;
    std::string time;  // local, ISO 8601 with its offset
    std::string user;  // the signed-in phone
    std::string source;
    std::string operation;
    std::string target;  // the merchant phone; MERCHANT/STORE_CODE; a server address
    std::vector<Change> changes;
    Outcome outcome = Outcome::kPending;
    std::string message;
    std::string reconciled;  // empty, or when and how the outcome was found out later
    ImportRef import;        // empty for a write of a window
};

// "••••" and the last two characters (code points) of secret; "" for an empty one.
std::string MaskSecret(std::string_view secret);

// The changes as one line: "field: before → after" for an edit, "field: value" for an add,
// joined by "；".
std::string ChangesText(const std::vector<Change>& changes);

// The changes as the journal stores them, and back; nothing for text that is no such list.
nlohmann::json ChangesJson(const std::vector<Change>& changes);
std::vector<Change> ChangesFromJson(const nlohmann::json& json);

// An entry by the journal's keys: id, time, user, source, operation, target, changes, outcome,
// message, reconciled, file, hash, row.
nlohmann::json EntryJson(const Entry& entry);

// The new value of field among changes; nothing when it is not there.
std::optional<std::string> ChangedValue(const std::vector<Change>& changes, std::string_view field);

}  // namespace journal
