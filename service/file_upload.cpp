#include "service/file_upload.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/memory_stream.h"
#include "platform/random.h"
#include "service/http_post.h"
#include "service/text.h"
#include "transfer/NXMultipart.h"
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

bool UploadFile(const std::string& url, const std::string& localFile, const std::string& serverFile,
                std::string& reply) {
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(localFile, ec)) {
            reply = "无法打开文件：" + localFile;
            return false;
        }
        platform::MemoryStream content;
        content.LoadFromFile(localFile);

        platform::MemoryStream body;
        {
            nx::TNXParcel parcel;
            if (!parcel.PutStreamGoods("FileContent", &content, 1)) {
                reply = "无法打包文件：" + localFile;
                return false;
            }
            parcel.PutStringGoods("FileName", serverFile, 1);
            if (!parcel.SaveToStream(body)) {
                reply = "无法打包文件：" + localFile;
                return false;
            }
        }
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
        return PostForText(
            url, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            options, reply);
    } catch (const std::exception& e) {
        reply = e.what();
        return false;
    }
}

}  // namespace service
