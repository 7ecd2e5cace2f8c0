// Loads arbitrary bytes as a memory table stream. Whatever loads must be a usable table: every
// field of every record readable, the stream saving back to the same bytes, and edits, filters
// and a further save and load working on it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/memory_stream.h"
#include "transfer/NXTable.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void ReadAll(nx::TNXTable& t) {
    for (std::int32_t f = 0; f < t.FieldCount(); ++f) {
        (void)t.GetAsString(f);
        (void)t.GetAsInt64(f);
        (void)t.GetAsDateTime(f);
    }
    Check(t.GetRecord().size() == static_cast<std::size_t>(t.RecordSize()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    platform::MemoryStream stream;
    stream.Write(data, static_cast<std::int64_t>(size));

    nx::TNXTable t;
    if (!t.LoadFromStream(stream)) {
        Check(!t.Active() && t.FieldCount() == 0 && t.BufferSize() == nx::TNXTable::kHeaderSize);
        return 0;
    }
    Check(t.Active() && t.FieldCount() >= 1 && t.FieldCount() <= nx::TNXTable::kMaxFields);
    for (t.First(); !t.Eof(); t.Next())
        ReadAll(t);

    platform::MemoryStream saved;
    Check(t.SaveToStream(saved));
    Check(saved.Size() == static_cast<std::int64_t>(size));
    Check(std::equal(saved.Bytes().begin(), saved.Bytes().end(), data));

    // Appending grows the area by a hundred records: with huge records that is gigabytes by
    // design, so only modest records are edited.
    if (std::int64_t{t.RecordSize()} * nx::TNXTable::kGrowRecords > (std::int64_t{1} << 24)) {
        return 0;
    }
    // Edits stay inside their fields and records.
    t.Append();
    for (std::int32_t f = 0; f < t.FieldCount(); ++f) {
        t.PutAsString(f, "fuzz");
        t.PutAsInt64(f, -1);
    }
    ReadAll(t);
    t.Post();
    t.First();
    t.Delete();
    t.OnCompareRecord = [&t](std::int32_t, bool& matched) { matched = t.GetAsByte(0) & 1; };
    if (t.SetFilter(0) > 0) {
        t.GotoFilteredLast();
        ReadAll(t);
    }

    platform::MemoryStream again;
    Check(t.SaveToStream(again));
    nx::TNXTable copy;
    Check(copy.LoadFromStream(again));
    Check(copy.RecordCount() == t.RecordCount());
    return 0;
}
