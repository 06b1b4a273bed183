#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#if defined(QUILLMOOR_APP_PATH)

namespace quillmoor {
namespace {

    // Asked for its help or version in a terminal without a desktop, the application answers and
    // ends: the toolkit, which would abort without a display, never starts.
    TEST(ApplicationCommandLine, HelpAndVersionNeedNoDisplay)
    {
        for (const char* asked : { "--help", "-h", "--version" }) {
            auto result = qm::runProgramWithInput({ "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=/nonexistent",
                QUILLMOOR_APP_PATH, asked, "--whatever-follows" });
            EXPECT_EQ(result.status, 0) << asked << ": " << result.output;
            if (std::string_view(asked) == "--version") {
                EXPECT_TRUE(std::regex_match(result.output, std::regex("Quillmoor [0-9]+\\.[0-9]+[^\\n]*\n")))
                    << result.output;
                continue;
            }
            EXPECT_TRUE(result.output.starts_with("Usage: Quillmoor [FILE or LINK...]\n")) << result.output;
            EXPECT_NE(result.output.find("quillmoor help"), std::string::npos) << result.output;
            EXPECT_NE(result.output.find("--background"), std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("qt."), std::string::npos) << result.output;
        }
    }

#if defined(QUILLMOOR_TOOL_PATH)
    // Where no desktop session answers (none named, or one that is gone), the tool can't open the
    // application for a request, and says what to do instead.
    TEST(ApplicationCommandLine, TheToolSaysWhatToDoWithoutADesktop)
    {
        qm::TemporaryFolder folder;
        auto home = "HOME=" + folder.path().string();
        auto runtime = "XDG_RUNTIME_DIR=" + folder.path().string();
        for (auto desktop : { std::vector<std::string> {}, { "DISPLAY=:65000", "WAYLAND_DISPLAY=wayland-65000" } }) {
            std::vector<std::string> command { "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", home, runtime };
            command.insert(command.end(), desktop.begin(), desktop.end());
            command.insert(command.end(), { QUILLMOOR_TOOL_PATH, "list" });
            auto result = qm::runProgramWithInput(command);
            EXPECT_EQ(result.status, 69) << result.output;
            EXPECT_EQ(result.output,
                "quillmoor: Quillmoor isn't running, and there's no desktop session here to open it in. Start "
                "Quillmoor first, then try again.\n");
        }
    }
#endif

}
}

#endif
