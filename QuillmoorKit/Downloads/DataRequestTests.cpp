/*
 * Runs DataRequest::start against a local nginx and checks where the size limit falls, that a
 * redirect is followed, and that a 404 comes back as an answer rather than an error. The test
 * thread blocks on a future that the completion fulfils, so the cases run one after the other.
 */
#include "QuillmoorKit/Downloads/DataRequest.h"
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"

#include <future>
#include <gtest/gtest.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Runs work at once on whichever thread hands it over, so the completion can fulfil the promise
// while the test thread is blocked waiting.
struct InlineExecutor : Executor {
    void async(std::function<void()> work) override { work(); }
};

}

TEST(DataRequest, KeepsSmallBodiesAndRefusesLargeOnes)
{
    NginxServer server;
    if (!server.running())
        GTEST_SKIP() << "nginx is not installed";
    FileIO::writeAtomically(server.file("SHA256SUMS"), std::string(2000, 'a'));
    auto transport = HTTPTransport::make();
    InlineExecutor callbacks;
    // The limit is inclusive: the 2000-byte body passes at 2000 and is refused at 1999.
    struct Case {
        std::string path;
        int64_t limit;
        int status; // 0: refused as too large
    };
    // The redirect answers with a short page of its own before the real body.
    Case cases[] = {
        { "/files/SHA256SUMS", 2000, 200 },
        { "/moved/SHA256SUMS", 2000, 200 },
        { "/files/SHA256SUMS", 1999, 0 },
        { "/files/missing", 1 << 20, 404 },
    };
    for (const auto& c : cases) {
        std::promise<DataResponse> answered;
        DataRequest::start(
            *transport, server.url(c.path), callbacks, [&](const DataResponse& answer) { answered.set_value(answer); },
            c.limit);
        auto future = answered.get_future();
        ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << c.path;
        auto answer = future.get();
        if (c.status == 0) {
            EXPECT_THROW(std::rethrow_exception(answer.error), DataTooLargeError) << c.limit;
            EXPECT_TRUE(answer.body.empty());
            continue;
        }
        EXPECT_FALSE(answer.error) << c.path;
        EXPECT_EQ(answer.response.status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, std::string(2000, 'a')) << c.path;
        }
    }
}
