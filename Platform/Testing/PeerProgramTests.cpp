#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qm {
namespace {

    // A peer sees its three streams and nothing else of ours, wherever it stands in a pipeline, even
    // while descriptors that nobody marked close-on-exec are open.
    TEST(PeerProgram, HandsOnlyTheThreeStreamsToEveryStage)
    {
        FileDescriptor opened(::open("/dev/null", O_RDONLY));
        FileDescriptor stray(::fcntl(opened.get(), F_DUPFD, 15));
        ASSERT_GE(stray.get(), 15);
        const std::vector<std::string> listing { "ls", "/proc/self/fd" };
        const std::vector<std::vector<std::vector<std::string>>> pipelines {
            { listing },
            { listing, { "cat" } },
            { { "true" }, listing },
        };
        for (const auto& pipeline : pipelines) {
            auto ran = PeerProgram::pipelineOutput(pipeline);
            ASSERT_TRUE(ran);
            EXPECT_EQ(ran->status, 0);
            // 3 is the folder ls itself opens to read the listing.
            EXPECT_EQ(ran->text, "0\n1\n2\n3\n") << pipeline.size() << " stages";
        }
    }

    TEST(PeerProgram, ReportsStatusOutputAndMissingPrograms)
    {
        auto sorted = PeerProgram::pipelineOutput({ { "printf", "b\\na\\n" }, { "sort" } });
        ASSERT_TRUE(sorted);
        EXPECT_EQ(sorted->text, "a\nb\n");
        EXPECT_EQ(sorted->status, 0);
        // A pipeline's status is its last command's, as a shell reports it.
        EXPECT_EQ(PeerProgram::pipelineOutput({ { "false" }, { "true" } })->status, 0);
        EXPECT_EQ(PeerProgram::pipelineOutput({ { "true" }, { "false" } })->status, 1);
        EXPECT_EQ(PeerProgram::status({ "sh", "-c", "exit 3" }), 3);

        EXPECT_FALSE(PeerProgram::exists("no-such-program-here"));
        EXPECT_EQ(PeerProgram::status({ "no-such-program-here" }), -1);
        EXPECT_FALSE(PeerProgram::output({ "no-such-program-here" }));
        EXPECT_FALSE(PeerProgram::pipelineOutput({ { "true" }, { "no-such-program-here" } }));
    }

}
}
