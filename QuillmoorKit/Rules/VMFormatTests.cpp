/*
 * Checks the exact texts of VMFormat, mostly with tables of input and expected output that sit on
 * both sides of each rounding step and unit limit. One test repeats a few cases under a locale
 * with a decimal comma, to show that the texts don't follow the process locale. Others pass NaN,
 * infinity and negative numbers, which must give a sensible text or be left out. The expected
 * strings are written out in full, so a change of wording in VMFormat has to be made here too.
 */
#include "Platform/Testing/CommaDecimalLocale.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace qm;

namespace {

// Written out here instead of using VMFormat::separator, so that changing the separator makes
// these tests fail.
const std::string dot = " \u00B7 ";

}

TEST(VMFormat, CoresAndMemory)
{
    EXPECT_EQ(VMFormat::cores(1), "1 core");
    EXPECT_EQ(VMFormat::cores(0), "0 cores");
    EXPECT_EQ(VMFormat::cores(8), "8 cores");
    // 1024 and 1025 differ on purpose: only an exact multiple of 1024 MB loses its decimal.
    const std::pair<int64_t, const char*> memory[] = { { 1023, "1023 MB" }, { 1024, "1 GB" }, { 1025, "1.0 GB" },
        { 1536, "1.5 GB" }, { 2048, "2 GB" }, { 3072, "3 GB" }, { 3584, "3.5 GB" }, { 14336, "14 GB" }, { 0, "0 MB" } };
    // The streamed input names the failing row, since every row reports the same source line.
    for (auto [mb, text] : memory)
        EXPECT_EQ(VMFormat::memory(mb), text) << mb;
}

TEST(VMFormat, DecimalAndBytes)
{
    // 99.94 and 99.96 lie on either side of the point where one decimal rounds up to 100. 100.5
    // takes the whole-number path and shows that halves round away from zero.
    const std::pair<double, const char*> decimals[] = { { 99.96, "100" }, { 123.4, "123" }, { 5.0, "5" },
        { 5.26, "5.3" }, { 99.94, "99.9" }, { 100.5, "101" }, { 0, "0" } };
    for (auto [value, text] : decimals)
        EXPECT_EQ(VMFormat::decimal(value), text) << value;
    // 499 and 500 surround the half that rounds up to 1 KB. The rows just below a million and a
    // billion pin down that the unit is chosen before rounding, which gives "1000 KB" and "1000
    // MB".
    const std::pair<int64_t, const char*> sizes[]
        = { { 0, "0 KB" }, { 499, "0 KB" }, { 500, "1 KB" }, { 999'500, "1000 KB" }, { 999'999, "1000 KB" },
              { 1'000'000, "1 MB" }, { 1'500'000, "2 MB" }, { 999'999'999, "1000 MB" }, { 1'000'000'000, "1 GB" },
              { 1'500'000'000, "1.5 GB" }, { 2'000'000'000, "2 GB" }, { 123'456'789'012, "123 GB" },
              { 150'000'000'000, "150 GB" }, { 1'000'000'000'000, "1 TB" }, { 2'500'000'000'000, "2.5 TB" } };
    for (auto [count, text] : sizes)
        EXPECT_EQ(VMFormat::bytes(count), text) << count;
}

TEST(VMFormat, TextsDontFollowTheProcessLocale)
{
    CommaDecimalLocale comma;
    // Without such a locale the checks below would pass without proving anything, so the test is
    // reported as skipped.
    if (!comma.isActive())
        GTEST_SKIP() << "localedef or Debian's locales package is missing: can't make a locale with a decimal comma";
    EXPECT_EQ(VMFormat::memory(1536), "1.5 GB");
    EXPECT_EQ(VMFormat::decimal(5.26), "5.3");
    EXPECT_EQ(VMFormat::bytes(2'500'000'000'000), "2.5 TB");
    EXPECT_EQ(VMFormat::transferProgress(1'500'000'000, 3'000'000'000, std::nullopt, std::nullopt), "1.5 GB of 3 GB");
}

TEST(VMFormat, TransferProgressParts)
{
    EXPECT_EQ(VMFormat::transferProgress(500'000, std::nullopt, std::nullopt, std::nullopt), "500 KB");
    // A total of 0 and a rate of 0 are treated like missing values, so neither " of 0 KB" nor "0
    // KB/s" appears.
    EXPECT_EQ(VMFormat::transferProgress(500'000, 0, 0.0, std::nullopt), "500 KB");
    // The rate is cut to 2'500'000 bytes, and 2.5 then rounds to 3 MB. The 3601 seconds round up
    // to 61 minutes, which is 1 hr 1 min.
    EXPECT_EQ(VMFormat::transferProgress(1'500'000'000, 3'000'000'000, 2'500'000.9, 3601),
        "1.5 GB of 3 GB" + dot + "3 MB/s" + dot + "1 hr 1 min left");
    EXPECT_EQ(
        VMFormat::transferProgress(1000, std::nullopt, std::nullopt, 10), "1 KB" + dot + "Less than a minute left");
    // Numbers that are not finite are left out rather than shown.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The two calls swap NaN and infinity, so both the rate and the time left are tried with each.
    EXPECT_EQ(VMFormat::transferProgress(1000, std::nullopt, nan, inf), "1 KB");
    EXPECT_EQ(VMFormat::transferProgress(1000, std::nullopt, inf, nan), "1 KB");
}

TEST(VMFormat, TimeLeftAndUptime)
{
    // Time left rounds up, first to seconds and then to minutes: 59.5 becomes 60 seconds and
    // leaves the "less than a minute" text, and 61 already needs 2 minutes.
    const std::pair<double, const char*> left[]
        = { { 0.2, "Less than a minute left" }, { -5, "Less than a minute left" }, { 59, "Less than a minute left" },
              { 59.5, "1 min left" }, { 60, "1 min left" }, { 61, "2 min left" }, { 3541, "1 hr left" },
              { 3600, "1 hr left" }, { 3601, "1 hr 1 min left" }, { 7260, "2 hr 1 min left" } };
    for (auto [seconds, text] : left)
        EXPECT_EQ(VMFormat::timeLeft(seconds), text) << seconds;
    // Uptime rounds down instead: 59.9 has not reached a minute, and the last row drops its 59 odd
    // seconds.
    const std::pair<double, const char*> up[]
        = { { -3, "Just started" }, { 59.9, "Just started" }, { 60, "1m" }, { 300, "5m" }, { 3599, "59m" },
              { 7500, "2h 5m" }, { 86'399, "23h 59m" }, { 90'000, "1d 1h" }, { 3 * 86'400 + 4 * 3600 + 59, "3d 4h" } };
    for (auto [seconds, text] : up)
        EXPECT_EQ(VMFormat::uptime(seconds), text) << seconds;
    EXPECT_EQ(VMFormat::uptime(std::numeric_limits<double>::quiet_NaN()), "Just started");
    EXPECT_EQ(VMFormat::timeLeft(std::numeric_limits<double>::quiet_NaN()), "Less than a minute left");
    // 1e300 doesn't fit in int64_t and has to be clamped before the cast. The text itself is not
    // checked.
    EXPECT_NO_THROW(VMFormat::uptime(1e300));
}

TEST(VMFormat, SpecSummaryStatusTextAndStatusLine)
{
    VMSpec linux { "Ubuntu", GuestOS::linux, CPUArch::x86_64, 2, 4096, 32 };
    // The architecture is named only when it differs from the host's, so the same spec gives two
    // texts in these two checks.
    EXPECT_EQ(VMFormat::specSummary(linux, CPUArch::arm64), "Linux (x86-64)" + dot + "2 cores" + dot + "4 GB");
    EXPECT_EQ(VMFormat::specSummary(linux, CPUArch::x86_64), "Linux" + dot + "2 cores" + dot + "4 GB");
    VMSpec other { "x", GuestOS::other, CPUArch::arm64, 1, 1536, 8 };
    EXPECT_EQ(VMFormat::specSummary(other, CPUArch::x86_64), "Other (Arm)" + dot + "1 core" + dot + "1.5 GB");

    EXPECT_EQ(VMFormat::statusText(VMStatus::running(), 7500), "Running" + dot + "2h 5m");
    EXPECT_EQ(VMFormat::statusText(VMStatus::running(), std::nullopt), "Running");
    // A start time is given here, yet only a running VM shows its uptime.
    EXPECT_EQ(VMFormat::statusText(VMStatus::paused(), 7500), "Paused");
    EXPECT_EQ(VMFormat::statusText(VMStatus::stopped(), 7500), "Stopped");
    // Covers the fallback for a status that has no label of its own.
    EXPECT_EQ(VMFormat::statusText(VMStatus::busy(VMState::starting), std::nullopt), "Stopped");

    EXPECT_EQ(VMFormat::statusLine("Ubuntu", GuestOS::linux, VMStatus::running()), "Ubuntu, Linux, running");
    EXPECT_EQ(VMFormat::statusLine("Mac", GuestOS::macOS, VMStatus::stopped()), "Mac, macOS, stopped");
    EXPECT_EQ(VMFormat::statusLine("Win", GuestOS::windows, VMStatus::failed()), "Win, Windows, stopped with error");
}
