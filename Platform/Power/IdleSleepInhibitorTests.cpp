/*
 * Runs the logind-backed inhibitor against a small shell script in place of the real tool, so the
 * words it is started with can be read back. A second test points it at a runtime folder that
 * isn't there and expects no assertion.
 */
#include "Platform/Power/IdleSleepInhibitor.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qm {
namespace {

    TEST(IdleSleepInhibitor, HoldsAChildForTheAssertionsLife)
    {
        // A stand-in for systemd-inhibit that records its arguments and waits to be ended.
        TemporaryFolder folder;
        auto tool = folder.path() / "inhibit";
        auto log = folder.path() / "arguments";
        // A named pipe, so the read ends by itself once printf's redirection closes it; no polling
        // is needed.
        ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        {
            // The scope closes the script before it is run: a file still open for writing can't be
            // executed.
            std::ofstream script(tool);
            script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << log.string() << "\nexec sleep 60\n";
        }
        ::chmod(tool.c_str(), 0755);
        // The temporary folder passes for logind's runtime folder, so the test doesn't depend on
        // the host running systemd.
        LogindIdleInhibitor inhibitor(tool.string(), folder.path().string());
        ASSERT_TRUE(inhibitor.isAvailable());
        auto assertion = inhibitor.create("Quillmoor is running a VM");
        ASSERT_TRUE(assertion);
        std::ifstream in(log); // blocks until the child has written its arguments
        std::string arguments((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(arguments.find("--what=idle\n"), std::string::npos);
        EXPECT_NE(arguments.find("--why=Quillmoor is running a VM\n"), std::string::npos);
        assertion.reset(); // ends the child and reaps it
    }

    TEST(IdleSleepInhibitor, NothingWithoutLogind)
    {
        TemporaryFolder folder;
        LogindIdleInhibitor inhibitor("/usr/bin/systemd-inhibit", (folder.path() / "no-systemd").string());
        EXPECT_FALSE(inhibitor.isAvailable());
        EXPECT_FALSE(inhibitor.create("x"));
        EXPECT_TRUE(IdleSleepInhibitor::system());
    }

}
}
