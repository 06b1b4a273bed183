#include "Platform/Host/Host.h"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace qm;

TEST(Host, FactsMatchWhatTheSystemSays)
{
    EXPECT_EQ(Host::cpuCount(), int(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GT(Host::physicalMemoryBytes(), uint64_t(256) << 20);
#if defined(__x86_64__)
    EXPECT_EQ(Host::architecture(), "x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(Host::architecture(), "arm64");
#endif
    EXPECT_EQ(Host::osVersionComponents(), (std::vector<int64_t> { 15, 0, 0 }));
    EXPECT_FALSE(Host::distributionName().empty());
}

TEST(Host, DistributionNameFromOSRelease)
{
    struct Case {
        const char* text;
        const char* name;
    };
    for (auto [text, name] : std::initializer_list<Case> {
             { "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                 "Debian GNU/Linux 12 (bookworm)" },
             { "NAME=Fedora\nVERSION_ID=40\n", "Fedora 40" },
             { "# comment\nNAME='Alpine'\n", "Alpine" },
             { "PRETTY_NAME=\"Say \\\"hi\\\"\"", "Say \"hi\"" },
             { "", "Linux" },
         })
        EXPECT_EQ(Host::distributionNameFromOSRelease(text), name) << text;
}
