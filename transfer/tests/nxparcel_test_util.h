#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_stream.h"
#include "transfer/nxparcel.h"

#include "testsupport/files.h"

namespace nxtest {

using Bytes = std::vector<std::uint8_t>;

using qv::test::FromHex;

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The image as SaveToStream writes it.
inline Bytes ImageOf(const nx::TNXParcel& parcel) {
    platform::MemoryStream stream;
    parcel.SaveToStream(stream);
    return stream.Bytes();
}

// The parcel the upload request builds for a file "hello" stored as a.sql.
inline void PutUploadGoods(nx::TNXParcel& parcel) {
    platform::MemoryStream content;
    content.Write("hello", 5);
    parcel.PutStreamGoods("FileContent", &content, 1);
    parcel.PutStringGoods("FileName", "a.sql", 1);
}

// Its image, 98 bytes.
inline Bytes UploadImage() {
    return FromHex(
        "0200 A803 0A000000"
        "46696C654E616D65 00000000000000000000000000000000000000000000 01 22 05000000 05000000"
        "46696C65436F6E74656E74 00000000000000000000000000000000000000 01 29 00000000 05000000"
        "68656C6C6F 612E73716C");
}

// Lets a test run out of memory: the largest block a parcel may allocate, for one scope.
class BlockLimit {
public:
    explicit BlockLimit(std::size_t bytes) { nx::SetParcelBlockLimit(bytes); }
    ~BlockLimit() { nx::SetParcelBlockLimit(0); }
    BlockLimit(const BlockLimit&) = delete;
    BlockLimit& operator=(const BlockLimit&) = delete;
};

}  // namespace nxtest
