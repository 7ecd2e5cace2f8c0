/*
 * Converts journal values between their in-memory form and their stored or shown forms: outcome
 * names both ways, masked secrets, changes as one text line or as a JSON list and back, and a
 * whole entry as JSON. ChangesJson and ChangesFromJson work as a pair: the presence of an old key
 * is what marks an edit.
 */
#include "journal/journal_entry.h"

namespace journal {

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kPending:
            return "pending";
        case Outcome::kOk:
            return "ok";
        case Outcome::kFailed:
            return "failed";
        case Outcome::kUnknown:
            return "unknown";
        case Outcome::kNotSent:
            break;
    }
    // kNotSent, and any value outside the enum, falls through to not-sent.
    return "not-sent";
}

std::optional<Outcome> OutcomeFromName(std::string_view name) {
    // Inverts OutcomeName by trying each outcome. The match is exact and case-sensitive, so any
    // other text gives nothing.
    for (Outcome o :
         {Outcome::kPending, Outcome::kOk, Outcome::kFailed, Outcome::kUnknown, Outcome::kNotSent})
        if (name == OutcomeName(o)) return o;
    return std::nullopt;
}

std::string MaskSecret(std::string_view secret) {
    if (secret.empty()) return {};
    // Back up over two UTF-8 code points, continuation bytes included.
    std::size_t start = secret.size();
    // Each pass steps back to the lead byte of one code point. In 密钥甲乙, whose characters take
    // three bytes each, two passes leave start at byte 6. A one-character secret stops at 0 and is
    // shown whole.
    for (int points = 0; points < 2 && start > 0; ++points) {
        --start;
        while (start > 0 && (static_cast<unsigned char>(secret[start]) & 0xC0) == 0x80)
            --start;
    }
    return "••••" + std::string(secret.substr(start));
}

std::string ChangesText(const std::vector<Change>& changes) {
    std::string text;
    for (const Change& c : changes) {
        if (!text.empty()) text += "；";
        text += c.field + ": " + (c.edit ? c.before + " → " + c.after : c.after);
    }
    return text;
}

nlohmann::json ChangesJson(const std::vector<Change>& changes) {
    nlohmann::json list = nlohmann::json::array();
    for (const Change& c : changes) {
        nlohmann::json item = {{"field", c.field}, {"new", c.after}};
        // old is written for every edit, even when its value is empty, so ChangesFromJson can tell
        // an edit from an add.
        if (c.edit) item["old"] = c.before;
        list.push_back(std::move(item));
    }
    return list;
}

std::vector<Change> ChangesFromJson(const nlohmann::json& json) {
    std::vector<Change> changes;
    if (!json.is_array()) return changes;
    for (const nlohmann::json& item : json) {
        if (!item.is_object()) continue;
        Change c;
        // A missing key reads as empty text.
        c.field = item.value("field", "");
        c.after = item.value("new", "");
        c.edit = item.contains("old");
        if (c.edit) c.before = item.value("old", "");
        changes.push_back(std::move(c));
    }
    return changes;
}

nlohmann::json EntryJson(const Entry& e) {
    return {{"id", e.id},
            {"time", e.time},
            {"user", e.user},
            {"source", e.source},
            {"operation", e.operation},
            {"target", e.target},
            {"changes", ChangesJson(e.changes)},
            {"outcome", OutcomeName(e.outcome)},
            {"message", e.message},
            {"reconciled", e.reconciled},
            {"file", e.import.file},
            {"hash", e.import.hash},
            {"row", e.import.row}};
}

std::optional<std::string> ChangedValue(const std::vector<Change>& changes,
                                        std::string_view field) {
    // The first change naming the field wins.
    for (const Change& c : changes)
        if (c.field == field) return c.after;
    return std::nullopt;
}

}  // namespace journal
