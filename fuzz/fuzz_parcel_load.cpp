// Loads arbitrary bytes as a parcel image (first byte even) or as a compressed parcel (odd).
// Whatever loads must be a consistent parcel: every goods readable, the image saving back to
// the bytes it came from, and edits keeping it loadable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transfer/nxparcel.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const bool compressed = (data[0] & 1) != 0;
    // An exact-size copy, so that the sanitizer sees any read past the input.
    const std::vector<std::uint8_t> input(data + 1, data + size);

    nx::TNXParcel parcel;
    const bool loaded = compressed ? parcel.UnlzoFromBytes(input) : parcel.LoadFromBytes(input);
    if (!loaded) {
        Check(parcel.GoodsCount() == 0 || (!compressed && input.size() < 8));
        return 0;
    }
    Check(parcel.GoodsCount() <= nx::kMaxGoods);

    std::int64_t total = 0;
    for (std::int32_t i = 0; i < parcel.GoodsCount(); ++i) {
        const auto name = parcel.GetGoodsName(i);
        const auto bytes = parcel.GetGoodsData(i);
        Check(static_cast<std::int64_t>(bytes.size()) == parcel.GetGoodsSize(i));
        total += static_cast<std::int64_t>(bytes.size());
        // Every get reads inside the goods, whatever its kind.
        (void)parcel.GetExtendedGoods(name);
        (void)parcel.GetInt64Goods(name);
        (void)parcel.GetStringGoods(name);
        (void)parcel.GetAnsiStringGoods(name);
    }
    Check(total == parcel.ParcelSize());

    if (!compressed && parcel.GoodsCount() > 0) {
        std::vector<std::uint8_t> saved;
        Check(parcel.SaveToBytes(saved));
        Check(saved.size() <= input.size());
        Check(std::memcmp(saved.data(), input.data(), saved.size()) == 0);
    }

    // Edits keep the directory consistent: the result loads again.
    try {
        if (parcel.GoodsCount() > 0) {
            parcel.PutStringGoods(parcel.GetGoodsName(0), "replacement text", 1);
            parcel.RemoveGoods(parcel.GetGoodsName(parcel.GoodsCount() - 1));
        }
        parcel.PutIntegerGoods("fuzz", 1, 0);
    } catch (const nx::Exception&) {
        // The goods limit: the parcel stays as it was.
    }
    std::vector<std::uint8_t> again;
    if (parcel.SaveToBytes(again)) {
        nx::TNXParcel copy;
        Check(copy.LoadFromBytes(again));
        Check(copy.GoodsCount() == parcel.GoodsCount());
    }
    return 0;
}
