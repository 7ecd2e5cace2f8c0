#pragma once

// The data-set fetch: a SELECT sent as "GET_CDS" to a data service, whose gzip-wrapped data
// packet replaces the caller's data set.

#include <string>

#include "platform/client_dataset.h"
#include "service/http_post.h"

namespace service {

// Fetches the result of sql from the data service at url into dataSet. msg is "sucess" when
// dataSet holds the new result, else the failure text; dataSet keeps what it held unless the
// new packet loaded. fyYn "Y" asks for page nowPage of pageSize rows ordered by orderBy.
// 10 s to connect, 60 s without a byte, BulkTimeoutSec in all, a reply of at most 1 GiB
// and a packet within PacketMemoryBudget(); a transfer failure or a cancel
// (cancel.h) reads "查询数据失败：" + its text (transfer_error.h).
void FetchDataSet(const std::string& phoneNo, const std::string& url, const std::string& sql,
                  platform::ClientDataSet& dataSet, const std::string& fyYn,
                  const std::string& nowPage, const std::string& pageSize,
                  const std::string& orderBy, std::string& msg);

// The reply part of FetchDataSet: "sucess" when dataSet holds the packet the reply carries,
// else why not (a data-set error raises EDatabaseError); reply's body is used up.
std::string ReadDataSetReply(HttpPostResult& reply, platform::ClientDataSet& dataSet);

// The request body FetchDataSet posts.
std::string GetCdsBody(const std::string& phoneNo, const std::string& sql, const std::string& fyYn,
                       const std::string& nowPage, const std::string& pageSize,
                       const std::string& orderBy);

}  // namespace service
