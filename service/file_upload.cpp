#include "service/file_upload.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/memory_stream.h"
#include "platform/random.h"
#include "service/http_post.h"
#include "service/text.h"
#include "service/transfer_error.h"
#include "transfer/NXMultipart.h"
#include "transfer/nxcommon.h"
#include "transfer/nxparcel.h"

namespace service {

std::string MakeUploadBoundary() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "----%08X%02d%02d%02d%03d_qb_boundary",
                  static_cast<unsigned>(platform::RandomInt(2147483647)), local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(ms));
    return buf;
}

bool BuildUploadImage(const std::string& localFile, const std::string& serverFile,
                      platform::MemoryStream& image, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(localFile, ec)) {
        error = "无法打开文件：" + localFile;
        return false;
    }
    platform::MemoryStream content;
    content.LoadFromFile(localFile);
    nx::TNXParcel parcel;
    if (!parcel.PutStreamGoods("FileContent", &content, 1)) {
        error = "无法打包文件：" + localFile;
        return false;
    }
    parcel.PutStringGoods("FileName", serverFile, 1);
    image.Clear();
    if (!parcel.SaveToStream(image)) {
        error = "无法打包文件：" + localFile;
        return false;
    }
    return true;
}

namespace {

// "413 Request entity too large", with the text the transfer library knows for the code.
std::string StatusLine(long status) {
    for (const auto& record : nx::HttpErrors) {
        if (record.ErrCode == status)
            return std::to_string(status) + " " + std::string(record.ErrText);
    }
    return std::to_string(status);
}

// Enough of a refusal's body to say why, cut on a character boundary.
std::string BodyExcerpt(const std::string& text) {
    constexpr std::size_t kMax = 300;
    if (text.size() <= kMax) return text;
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "…";
}

}  // namespace

bool UploadFile(const std::string& url, const std::string& localFile, const std::string& serverFile,
                std::string& reply) {
    try {
        platform::MemoryStream body;
        if (!BuildUploadImage(localFile, serverFile, body, reply)) return false;
        nx::TNXMultipart multipart;
        multipart.PutStreamField("WEB_Request", body);
        const std::string boundary = MakeUploadBoundary();
        if (!multipart.EncodeToStream(boundary, body)) {
            reply = "无法生成上传内容";
            return false;
        }
        HttpPostOptions options = BulkTransferOptions();
        options.headers = {"Connection: Keep-Alive",
                           "Content-Type: multipart/form-data; boundary=" + boundary};
        const auto& bytes = body.Bytes();
        HttpPostResult r = HttpPost(
            url, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            options);
        if (!r.ok) {
            reply = r.error;
            return false;
        }
        reply = Trim(ResponseText(r.body, r.contentType));
        if (r.status < 200 || r.status > 299) {
            const std::string address = ServerAddress(url);
            reply = "上传失败：服务器 " + address + " 返回 " + StatusLine(r.status) +
                    (reply.empty() ? std::string() : "：" + BodyExcerpt(reply));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        reply = e.what();
        return false;
    }
}

}  // namespace service
