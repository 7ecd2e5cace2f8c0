#include "service/data_set_fetch.h"

#include "platform/memory_stream.h"
#include "service/http_post.h"
#include "service/json_text.h"
#include "service/remote_sql.h"
#include "service/settings.h"
#include "service/text.h"

namespace service {

std::string GetCdsBody(const std::string& phoneNo, const std::string& sql, const std::string& fyYn,
                       const std::string& nowPage, const std::string& pageSize,
                       const std::string& orderBy) {
    const std::string inner = JsonObjectWriter(JsonEscape::kPlain)
                                  .Add("SQL_STR", Trim(sql))
                                  .Add("FY_YN", Trim(fyYn))
                                  .Add("NOW_PAGE", Trim(nowPage))
                                  .Add("PAGE_SIZE", Trim(pageSize))
                                  .Add("ORDER_BY", Trim(orderBy))
                                  .Text();
    return JsonObjectWriter(JsonEscape::kPlain)
        .Add("METHOD_NAME", "GET_CDS")
        .Add("POST_JSON", Base64Encode(inner))
        .Add("PHONE_NO", Trim(phoneNo))
        .Text();
}

std::string ReadDataSetReply(HttpPostResult& reply, platform::ClientDataSet& dataSet) {
    if (!IsSuccessStatus(reply.status)) return StatusFailureText(reply.status, RefusalText(reply));
    platform::MemoryStream packet;
    const bool inflated = InflateBytes(reply.body, packet, 31, Settings().maxReplyBytes);
    // The packed reply goes before the packet is read: never both beside the loaded rows.
    std::string().swap(reply.body);
    if (!inflated) return "解压数据失败";
    dataSet.IndexDefs().Clear();
    dataSet.SetIndexName("");
    dataSet.LoadFromStream(packet);
    return std::string(kSuccess);
}

void FetchDataSet(const std::string& phoneNo, const std::string& url, const std::string& sql,
                  platform::ClientDataSet& dataSet, const std::string& fyYn,
                  const std::string& nowPage, const std::string& pageSize,
                  const std::string& orderBy, std::string& msg) {
    msg.clear();
    // As passed in: a statement of blanks passes and goes out empty.
    if (url.empty()) {
        msg = "请求地址不能为空";
        return;
    }
    if (sql.empty()) {
        msg = "查询语句不能为空";
        return;
    }
    try {
        HttpPostResult reply = HttpPost(
            url, GetCdsBody(phoneNo, sql, fyYn, nowPage, pageSize, orderBy), BulkTransferOptions());
        if (!reply.ok) {
            msg = "查询数据失败：" + reply.error;
            return;
        }
        msg = ReadDataSetReply(reply, dataSet);
    } catch (const std::exception& e) {
        msg = std::string("查询数据失败：") + e.what();
    }
}

}  // namespace service
