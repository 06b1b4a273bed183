#include "QuillmoorKit/GuestIntegration/GuestHelperFacts.h"
#include "QuillmoorKit/GuestIntegration/GuestMessage.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {
Date utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, std::chrono::milliseconds extra = 0ms)
{
    auto day = std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
    return Date(day) + std::chrono::hours(hh) + std::chrono::minutes(mm) + std::chrono::seconds(ss) + extra;
}
}

TEST(GuestClock, ToleranceAndDateArgument)
{
    Date now = utc(2026, 12, 15, 5, 34, 43);
    EXPECT_FALSE(GuestClock::needsSync(now, now + 2s));
    EXPECT_TRUE(GuestClock::needsSync(now, now + 2001ms));
    EXPECT_TRUE(GuestClock::needsSync(now + 2001ms, now));

    EXPECT_EQ(GuestClock::dateArgument(now), "121505342026.43");
    EXPECT_EQ(GuestClock::dateArgument(Date()), "010100001970.00");
    EXPECT_EQ(GuestClock::dateArgument(utc(2000, 2, 29, 23, 59, 59, 900ms)), "022923592000.59");
}

TEST(GuestClock, SudoersLineNeverTakesAnOddName)
{
    const std::string pattern = "[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].[0-9][0-9]";
    EXPECT_EQ(GuestClock::argumentPattern(), pattern);
    EXPECT_EQ(GuestClock::sudoersLine("anna", 501), "anna ALL=(root) NOPASSWD: /bin/date -u " + pattern);
    EXPECT_EQ(GuestClock::sudoersLine("a.b_c-d", 501).substr(0, 8), "a.b_c-d ");
    for (const char* odd : { "-x", "%admin", "#5", "anna smith", "zo\xc3\xab", "", "a,b", "a\nb" })
        EXPECT_EQ(GuestClock::sudoersLine(odd, 501), "#501 ALL=(root) NOPASSWD: /bin/date -u " + pattern) << odd;
}

TEST(GuestInfo, UsableAddresses)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    using Texts = std::vector<std::string>;
    EXPECT_EQ(GuestInfo::usableAddresses(Pairs { { "en1", "192.168.1.9" }, { "en0", "fe80::1" }, { "en0", "10.0.0.5" },
                  { "lo0", "127.0.0.1" }, { "en0", "2001:db8::5" }, { "bridge100", "192.168.1.9" } }),
        (Texts { "10.0.0.5", "192.168.1.9", "2001:db8::5" }));
    EXPECT_EQ(GuestInfo::usableAddresses(Pairs { { "en0", "FE80::1%en0" }, { "en0", "169.254.0.1" },
                  { "en0", "169.2540.1.1" }, { "en0", "::1" }, { "en0", "" }, { "en2", "2001:DB8::1" },
                  { "en1", "10.0.0.2" }, { "en1", "10.0.0.1" } }),
        (Texts { "169.2540.1.1", "10.0.0.2", "10.0.0.1", "2001:DB8::1" }));
}

TEST(GuestHelperVersion, ComparesDottedNumbers)
{
    EXPECT_EQ(GuestHelperVersion::components("1..2."), (std::vector<int64_t> { 1, 2 }));
    EXPECT_EQ(
        GuestHelperVersion::components("2b.beta.99999999999999999999.\xd9\xa3"), (std::vector<int64_t> { 2, 0, 0, 0 }));
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    for (const Case& test : { Case { "10", "9", true }, Case { "1.10", "1.9", true }, Case { "1.2", "1.2.0", false },
             Case { "1.2.0", "1.2", false }, Case { "", "0", false }, Case { "2", "beta", true },
             Case { "1.9", "1.10", false } })
        EXPECT_EQ(GuestHelperVersion::isNewer(test.a, test.b), test.newer) << test.a << " vs " << test.b;
}
