/*
 * Tests that a cancel flag, bound to a thread by CancelScope, ends HTTP work promptly and reaches
 * only the thread that opened the scope. The first test runs three entry points against a server
 * that never answers. It sets the flag from the main thread once the request is held, then checks
 * the returned text and that the worker ends within a second. The second test nests scopes and
 * checks three things: the inner scope still sees cancellation, a post is stopped before it is
 * sent, and the main thread is untouched.
 */
#include "service/cancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/client_dataset.h"
#include "service/data_set_fetch.h"
#include "service/http_post.h"
#include "service/service_request.h"
#include "testsupport/http_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::test::HttpTestServer;
using qv::test::TestResponse;

// Waits until the server holds n requests, so that a cancel lands mid-transfer.
bool AwaitRequests(const HttpTestServer& server, std::size_t n) {
    // Polls every 10 ms for up to five seconds; false means the request never arrived.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (server.Requests().size() < n) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(Cancel, AnotherThreadEndsASilentRequestAtOnce) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& url)> run;
        const char* text;
    };
    const Case cases[] = {
        {"HttpPost",
         [](const std::string& url) {
             auto r = service::HttpPost(url, "x", service::BulkTransferOptions());
             // Passes only when the result is both cancelled and not ok; otherwise a prefix is
             // added to the error so the mismatch shows in the failure.
             return r.cancelled && !r.ok ? r.error : "not cancelled: " + r.error;
         },
         "操作已取消"},
        {"HttpPostText",
         [](const std::string& url) {
             std::string reply;
             return service::HttpPostText(url, "x", reply) ? "succeeded" : reply;
         },
         "操作已取消"},
        {"FetchDataSet",
         [](const std::string& url) {
             platform::ClientDataSet ds;
             std::string msg;
             service::FetchDataSet("p", url, "SELECT 1", ds, "N", "1", "1", "x", msg);
             return msg;
         },
         "查询数据失败：操作已取消"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestServer server;
        server.SetHandler([](const auto&) { return TestResponse::Silent(); });
        std::atomic<bool> cancel{false};
        std::string text;
        Clock::time_point ended;
        std::thread worker([&] {
            service::CancelScope scope(&cancel);
            text = c.run(server.Url());
            ended = Clock::now();
        });
        // The flag is set only after the server holds the request, so the test measures a cancel
        // mid-transfer rather than one before sending.
        const bool inFlight = AwaitRequests(server, 1);
        const auto cancelled = Clock::now();
        cancel = true;
        worker.join();
        // Asserted only after the join, so a failed wait never leaves the worker thread joinable
        // when it is destroyed.
        ASSERT_TRUE(inFlight);
        EXPECT_EQ(text, c.text);
        EXPECT_LT(ended - cancelled, std::chrono::seconds(1));
    }
}

TEST(Cancel, AScopeCancelsOnlyItsOwnThread) {
    HttpTestServer server;
    server.SetHandler([](const auto&) { return TestResponse{200, "ok"}; });
    std::atomic<bool> set{true};
    std::promise<void> scopeOpen;
    std::promise<void> othersDone;
    std::string cancelledReply;
    bool nestedStillCancelled = false;
    std::thread worker([&] {
        service::CancelScope scope(&set);
        {
            std::atomic<bool> unset{false};
            service::CancelScope inner(&unset);
            // The inner scope's unset flag does not mask the outer set one: CancelRequested still
            // reports true here.
            nestedStillCancelled = service::CancelRequested();
            service::HttpPostText(server.Url(), "x", cancelledReply);
        }
        scopeOpen.set_value();
        othersDone.get_future().wait();  // the scope stays open while the main thread posts
    });
    scopeOpen.get_future().wait();
    std::string reply;
    EXPECT_FALSE(service::CancelRequested());
    EXPECT_TRUE(service::HttpPostText(server.Url(), "x", reply));
    EXPECT_EQ(reply, "ok");
    othersDone.set_value();
    worker.join();
    EXPECT_TRUE(nestedStillCancelled);
    EXPECT_EQ(cancelledReply, "操作已取消");
    EXPECT_EQ(server.Requests().size(), 1u) << "a request cancelled up front is never sent";

    {
        service::CancelScope scope(&set);
        EXPECT_TRUE(service::CancelRequested());
    }
    EXPECT_FALSE(service::CancelRequested());
    EXPECT_TRUE(service::HttpPostText(server.Url(), "x", reply));
}

}  // namespace
