// Reads arbitrary bytes as the data service's reply: the first byte picks the status, the
// rest is the body, gzip-wrapped by the fuzzer for odd first bytes so that the packet reader
// is reached. A reply either loads, or says why and leaves the data set as it was; only the
// data-set error may raise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/client_dataset.h"
#include "service/data_set_fetch.h"
#include "testsupport/deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    service::HttpPostResult reply;
    reply.ok = true;
    static const long kStatuses[] = {200, 200, 200, 204, 302, 400, 500, 200};
    reply.status = kStatuses[data[0] >> 5];
    reply.body = (data[0] & 1) ? qv::test::Deflate(rest, 31) : rest;

    platform::ClientDataSet ds;
    ds.FieldDefs() = {{"kept", platform::FieldType::kInteger}};
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("kept").SetAsInteger(7);
    ds.Post();
    try {
        const std::string msg = service::ReadDataSetReply(reply, ds);
        if (msg.empty()) std::abort();
        if (msg != "sucess" && (ds.RecordCount() != 1 || !ds.FindField("kept"))) std::abort();
    } catch (const platform::EDatabaseError&) {
    }
    return 0;
}
