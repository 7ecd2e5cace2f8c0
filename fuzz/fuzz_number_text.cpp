// Sets arbitrary text on a floating-point field. Refused text raises EDatabaseError. Accepted
// text is a number as the C library reads it too (a sign, digits, a point, an exponent, or
// INF and NAN spelt out), with nothing left over but blanks and the same value; a number past
// the range of a double is refused. The value written out as text and read back writes out
// the same again.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/client_dataset.h"
#include "platform/data_packet.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 || std::memchr(data, 0, size)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static platform::ClientDataSet* ds = [] {
        auto* d = new platform::ClientDataSet;
        d->FieldDefs().push_back({"AMOUNT", platform::FieldType::kFloat});
        d->CreateDataSet();
        d->Append();
        return d;
    }();
    platform::Field& amount = ds->Fields(0);

    // The C library's reading: leading blanks skipped, trailing ones allowed.
    std::size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ')
        ++start;
    const char* first = text.c_str() + start;
    const bool hex = std::strchr(first, 'x') || std::strchr(first, 'X');
    char* end = nullptr;
    errno = 0;
    const double reference = std::strtod(first, &end);
    const bool overflow = errno == ERANGE && std::isinf(reference);
    bool whole = end != first;
    for (const char* p = end; *p; ++p)
        whole = whole && static_cast<unsigned char>(*p) <= ' ';

    bool accepted = true;
    try {
        amount.SetAsString(text);
    } catch (const platform::EDatabaseError&) {
        accepted = false;
    }
    if (overflow) Check(!accepted);
    if (!accepted) return 0;
    // Blank text clears the field.
    if (amount.IsNull()) {
        Check(start == text.size());
        return 0;
    }
    Check(whole && !hex);
    const double value = amount.AsFloat();
    Check(Same(value, reference));

    const std::string written = amount.AsString();
    try {
        amount.SetAsString(written);
    } catch (const platform::EDatabaseError&) {
        std::abort();
    }
    Check(amount.AsString() == written);
    return 0;
}
