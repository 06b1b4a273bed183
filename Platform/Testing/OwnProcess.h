#pragma once

// Runs the current test again in a process of its own: this test program, given only that test,
// behind any first words (unshare, for a mount namespace of its own). What the test changes there
// for a whole process (a file size limit, a signal's handling, a mount) reaches no other test's
// threads.
#include "Platform/Process/ChildProcess.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qm::OwnProcess {

inline constexpr const char* marker = "QUILLMOOR_TEST_OWN_PROCESS";

// True in the test's own process, where the test goes on. Elsewhere the test runs there (writing
// no report of its own over this one's), its outcome is this one's (its output shown when it
// fails, a skip there a skip here), and false is returned: the test then ends.
inline bool entered(const std::vector<std::string>& prefix = {})
{
    if (const char* inside = std::getenv(marker); inside && *inside)
        return true;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> words = prefix;
    words.insert(words.end(),
        { "/usr/bin/env", "-u", "GTEST_OUTPUT", std::string(marker) + "=1",
            std::filesystem::read_symlink("/proc/self/exe").string(),
            std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name() });
    if (auto program = findProgram(words.front()))
        words.front() = program->string();
    auto ran = runProgramWithInput(words);
    if (ran.status == 0 && ran.output.find("[  SKIPPED ] 1 test") != std::string::npos) {
        [&] { GTEST_SKIP() << "skipped in a process of its own:\n" << ran.output; }();
        return false;
    }
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("[  PASSED  ] 1 test"), std::string::npos) << ran.output;
    return false;
}

}
