// A request counts as unanswered only once it went out: then the server may have acted on it.

#include "service/unanswered.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/cancel.h"
#include "service/http_post.h"
#include "testsupport/http_test_server.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::TestResponse;

// One HttpPost on a worker under a cancel flag set after cancelAfterMs (never when < 0).
struct Posted {
    service::HttpPostResult result;
    bool watchSaw = false;
};

Posted PostWith(const std::string& url, int cancelAfterMs, bool cancelUpFront = false) {
    std::atomic<bool> cancel{cancelUpFront};
    Posted posted;
    std::thread worker([&] {
        service::CancelScope scope(&cancel);
        service::UnansweredWatch outer;
        {
            service::UnansweredWatch inner;
            service::HttpPostOptions options;
            options.responseTimeoutMs = 1500;
            posted.result = service::HttpPost(url, "x", options);
            posted.watchSaw = inner.Seen();
        }
        posted.watchSaw = posted.watchSaw && outer.Seen();
    });
    if (cancelAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
        cancel = true;
    }
    worker.join();
    return posted;
}

TEST(Unanswered, SentWithoutAnswerIsUnknownNotSentIsNot) {
    HttpTestServer silent;
    silent.SetHandler([](const auto&) { return TestResponse::Silent(); });
    HttpTestServer reset;
    reset.SetHandler([](const auto&) { return TestResponse::Reset(); });
    HttpTestServer answers;
    answers.SetHandler([](const auto&) { return TestResponse{500, "boom"}; });

    struct Case {
        const char* what;
        Posted posted;
        bool unanswered;
    };
    const Case cases[] = {
        {"cancelled while the server holds it", PostWith(silent.Url(), 300), true},
        {"no answer within the time-out", PostWith(silent.Url(), -1), true},
        {"connection cut after sending", PostWith(reset.Url(), -1), true},
        {"cancelled before connecting", PostWith(silent.Url(), -1, true), false},
        {"nobody listening", PostWith("http://127.0.0.1:1/x", -1), false},
        // An answer, even an error status, says what happened.
        {"answered with an error", PostWith(answers.Url(), -1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.posted.result.unanswered, c.unanswered) << c.posted.result.error;
        EXPECT_EQ(c.posted.watchSaw, c.unanswered);
    }
}

TEST(Unanswered, AWatchSeesOnlyItsOwnThread) {
    HttpTestServer silent;
    silent.SetHandler([](const auto&) { return TestResponse::Silent(); });
    service::UnansweredWatch here;
    const Posted posted = PostWith(silent.Url(), 200);
    EXPECT_TRUE(posted.watchSaw);
    EXPECT_FALSE(here.Seen());
}

}  // namespace
