// The goods of TNXParcel whose bytes come from other components: encrypted and scrambled
// strings, client data sets and memory tables.

#include <new>
#include <string>

#include "platform/client_dataset.h"
#include "platform/codepage.h"
#include "transfer/NXFish.h"
#include "transfer/NXTable.h"
#include "transfer/nxcommon.h"
#include "transfer/nxparcel.h"

namespace nx {
namespace {

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Created and keyed outside any catching: a key the cipher refuses reaches the caller, and the
// object stays without a key until Clear or SetEncryptKey.
TNXFish& TNXParcel::Cipher() {
    if (!Fish) {
        Fish = std::make_unique<TNXFish>();
        Fish->InitialiseString(fEncryptKey);
    }
    return *Fish;
}

void TNXParcel::PutEncryptStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                                      std::uint8_t GoodsDir) {
    if (GoodsBody.empty()) return;
    TNXFish& fish = Cipher();
    const std::string plain = platform::TextToBytes(GoodsBody, CodePage);
    std::vector<std::uint8_t> cipher;
    fish.EncAnsiString(AsBytes(plain), cipher);
    PutText(GoodsName, kGoodsAnsiString, AsText(cipher), GoodsDir);
}

std::string TNXParcel::GetEncryptStringGoods(std::string_view GoodsName) {
    const std::vector<std::uint8_t> cipher = GetBytesGoods(GoodsName);
    if (cipher.empty()) return {};
    TNXFish& fish = Cipher();
    try {
        std::vector<std::uint8_t> plain;
        fish.DecAnsiString(cipher, plain);
        return platform::BytesToText(AsText(plain), CodePage);
    } catch (...) {
        return {};
    }
}

void TNXParcel::PutDesStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                                  std::uint8_t GoodsDir) {
    const std::string scrambled = ScrambleString(GoodsBody, fEncryptKey);
    PutText(GoodsName, kGoodsString, platform::TextToBytes(scrambled, platform::kCodePageUtf8),
            GoodsDir);
}

std::string TNXParcel::GetDesStringGoods(std::string_view GoodsName) const {
    try {
        const std::vector<std::uint8_t> bytes = GetBytesGoods(GoodsName);
        if (bytes.empty()) return {};
        return UnscrambleString(platform::BytesToText(AsText(bytes), CodePage), fEncryptKey);
    } catch (...) {
        return {};
    }
}

bool TNXParcel::PutCDSGoods(std::string_view GoodsName, const platform::ClientDataSet& GoodsBody,
                            std::uint8_t GoodsDir) {
    try {
        platform::MemoryStream packet;
        GoodsBody.SaveToStream(packet);
        packet.SetPosition(0);
        return PutStreamGoods(GoodsName, &packet, GoodsDir);
    } catch (...) {
        return false;
    }
}

bool TNXParcel::GetCDSGoods(std::string_view GoodsName, platform::ClientDataSet& aCds) {
    const std::int32_t i = IndexOfGoods(GoodsName);
    if (i < 0) {
        LastError = "Goods name not found.";
        return false;
    }
    const auto data = GetGoodsData(i);
    if (data.empty()) {
        LastError = "Invalid goods length.";
        return false;
    }
    try {
        aCds.Close();
        if (!aCds.IndexName().empty()) aCds.SetIndexName("");
        platform::MemoryStream packet;
        packet.Write(data.data(), static_cast<std::int64_t>(data.size()));
        packet.SetPosition(0);
        aCds.LoadFromStream(packet);
        return true;
    } catch (const platform::EDatabaseError& e) {
        LastError = std::string(e.ClassName()) + "-" + e.what();
    } catch (const Exception& e) {
        LastError = std::string(e.ClassName()) + "-" + e.what();
    } catch (const std::bad_alloc&) {
        LastError = "EOutOfMemory-Out of memory";
    } catch (const std::exception& e) {
        LastError = std::string("Exception-") + e.what();
    }
    return false;
}

bool TNXParcel::PutTableGoods(std::string_view GoodsName, const TNXTable& GoodsBody,
                              std::uint8_t GoodsDir) {
    try {
        platform::MemoryStream stream;
        if (!GoodsBody.SaveToStream(stream)) return false;
        stream.SetPosition(0);
        return PutStreamGoods(GoodsName, &stream, GoodsDir);
    } catch (...) {
        return false;
    }
}

bool TNXParcel::GetTableGoods(std::string_view GoodsName, TNXTable& aTable) const {
    const auto data = GetGoodsData(IndexOfGoods(GoodsName));
    if (data.empty()) return false;
    try {
        aTable.Close();
        platform::MemoryStream stream;
        stream.Write(data.data(), static_cast<std::int64_t>(data.size()));
        stream.SetPosition(0);
        return aTable.LoadFromStream(stream);
    } catch (...) {
        return false;
    }
}

}  // namespace nx
