// Sets arbitrary text on a date-and-time field, as a program or a packet's text cell would.
// Refused text raises EDatabaseError. Accepted text gives a day and a time in range, and the
// numbers it spells, where its separators say: yyyy-mm-dd (or with '/'), hh:nn, :ss, .zzz.
// The value written out as text and read back is the same but for the milliseconds (the text
// form keeps none); from then on text and value stay as they are.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client_dataset.h"
#include "platform/data_packet.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The digit runs of the text and the character before each (0 for the first).
struct Number {
    char after;
    long value;
};

std::vector<Number> Numbers(std::string_view text) {
    std::vector<Number> numbers;
    char last = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            last = text[i++];
            continue;
        }
        long value = 0;
        std::size_t digits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (++digits > 9) return {};
            value = value * 10 + (text[i++] - '0');
        }
        numbers.push_back({last, value});
    }
    return numbers;
}

bool Blank(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static platform::ClientDataSet* ds = [] {
        auto* d = new platform::ClientDataSet;
        d->FieldDefs().push_back({"WHEN", platform::FieldType::kDateTime});
        d->CreateDataSet();
        d->Append();
        return d;
    }();
    platform::Field& when = ds->Fields(0);

    try {
        when.SetAsString(text);
    } catch (const platform::EDatabaseError&) {
        return 0;
    }
    // Blank text clears the field.
    if (when.IsNull()) {
        Check(Blank(text));
        return 0;
    }
    Check(!Blank(text));
    const platform::TimeStamp ts = when.AsTimeStamp();
    Check(ts.date >= 1 && ts.date <= platform::kMaxDay);
    Check(ts.time >= 0 && ts.time < platform::kMsPerDay);

    // The numbers spelt, where the separators put them.
    int year = 0;
    unsigned month = 0, day = 0;
    platform::DayToDate(ts.date, year, month, day);
    const std::vector<Number> numbers = Numbers(text);
    Check(!numbers.empty());
    std::size_t next = 0;
    const bool hasDate =
        numbers.size() >= 3 && (numbers[1].after == '-' || numbers[1].after == '/');
    if (hasDate) {
        Check(numbers[0].value == year && numbers[1].value == static_cast<long>(month) &&
              numbers[2].value == static_cast<long>(day));
        next = 3;
    } else {
        Check(ts.date == platform::kDelphiEpochDay);
    }
    long ms = 0;
    if (next < numbers.size()) {
        Check(next + 1 < numbers.size() && numbers[next + 1].after == ':');
        ms = (numbers[next].value * 60 + numbers[next + 1].value) * 60000;
        for (std::size_t i = next + 2; i < numbers.size(); ++i) {
            Check(numbers[i].after == ':' || numbers[i].after == '.');
            ms += numbers[i].after == ':' ? numbers[i].value * 1000 : numbers[i].value;
        }
    }
    Check(ts.time == ms);

    const std::string written = when.AsString();
    try {
        when.SetAsString(written);
    } catch (const platform::EDatabaseError&) {
        std::abort();
    }
    const platform::TimeStamp back = when.AsTimeStamp();
    Check(back.date == ts.date && back.time == ts.time - ts.time % 1000);
    // Without milliseconds the text and the value stay as they are.
    const std::string again = when.AsString();
    when.SetAsString(again);
    const platform::TimeStamp last = when.AsTimeStamp();
    Check(last.date == back.date && last.time == back.time && when.AsString() == again);
    return 0;
}
