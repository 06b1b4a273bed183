#include "Platform/Process/ChildProcess.h"

#include <gtest/gtest.h>

#if defined(QUILLMOOR_APP_PATH)

namespace quillmoor {
namespace {

    // Asked for its help in a terminal without a desktop, the application answers and ends: the
    // toolkit, which would abort without a display, never starts.
    TEST(ApplicationCommandLine, HelpNeedsNoDisplay)
    {
        for (const char* asked : { "--help", "-h" }) {
            auto result = qm::runProgramWithInput({ "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=/nonexistent",
                QUILLMOOR_APP_PATH, asked, "--whatever-follows" });
            EXPECT_EQ(result.status, 0) << asked << ": " << result.output;
            EXPECT_TRUE(result.output.starts_with("Usage: Quillmoor [FILE or LINK...]\n")) << result.output;
            EXPECT_NE(result.output.find("quillmoor help"), std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("qt."), std::string::npos) << result.output;
        }
    }

}
}

#endif
