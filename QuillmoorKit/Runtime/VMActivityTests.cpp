/*
 * Checks the activity registry, its progress throttle, the host limits and the parsing of kernel
 * values. Tests that need a registry build their own queue and VMActivity instead of using the
 * shared one, so no state passes between them. Posted progress takes effect when a test drains its
 * queue, which shows both how much was posted and what it did. The host tests use fixed inputs,
 * except where they ask the real machine for positive figures.
 */
#include "QuillmoorKit/Runtime/HostCapacity.h"
#include "QuillmoorKit/Runtime/VMActivity.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace qm {
namespace {

    TEST(VMActivity, OneOperationPerVM)
    {
        MainQueue queue;
        VMActivity activity(queue);
        auto id = UUID::random();
        int changes = 0;
        auto subscription = activity.observe([&] { ++changes; });

        auto flag = activity.begin(id, "Exporting…", true);
        ASSERT_TRUE(flag);
        EXPECT_TRUE(activity.isBusy(id));
        // The refused call leaves the first entry untouched, title and canCancel included.
        EXPECT_FALSE(activity.begin(id, "Cloning…", false));
        EXPECT_EQ(activity.entries().at(id), (VMActivity::Entry { "Exporting…", std::nullopt, true }));

        activity.update(id, std::nullopt, 0.5);
        EXPECT_EQ(activity.entries().at(id).title, "Exporting…");
        activity.update(id, "Compressing…", std::nullopt); // a new stage starts indeterminate
        EXPECT_EQ(activity.entries().at(id), (VMActivity::Entry { "Compressing…", std::nullopt, true }));
        // Neither an equal entry nor an unknown id may count as a change.
        int before = changes;
        activity.update(id, "Compressing…", std::nullopt);
        activity.update(UUID::random(), "Other", 0.1);
        EXPECT_EQ(changes, before);

        // Cancel only raises the flag; the VM stays busy until end is called.
        activity.cancel(id);
        EXPECT_TRUE(flag->isCancelled());
        EXPECT_TRUE(activity.isBusy(id));
        activity.end(id);
        EXPECT_FALSE(activity.isBusy(id));
        // A new operation gets a new flag, so the earlier cancel doesn't carry over.
        auto next = activity.begin(id, "Again", false);
        ASSERT_TRUE(next);
        EXPECT_FALSE(next->isCancelled());

        EXPECT_EQ(VMActivity::busyProblem().title(), "Busy");
        EXPECT_EQ(VMActivity::busyProblem().message(), "Wait for the current operation to finish, then try again.");
        // A VM's own names what holds it.
        auto cloned = UUID::random();
        ASSERT_TRUE(activity.begin(cloned, "Cloning…", true));
        EXPECT_EQ(activity.busyProblem(cloned, "Box"),
            VMProblem("Busy", "Wait for “Box” to finish cloning, then try again."));
        activity.update(cloned, "Taking Snapshot…", std::nullopt);
        EXPECT_EQ(
            activity.busyProblem(cloned, "Box").message(), "Wait for “Box” to finish taking snapshot, then try again.");
    }

    TEST(VMActivity, EntriesWithNaNNeverCompareEqual)
    {
        // NaN differs from itself, so even the same object compares unequal, and an update to NaN
        // counts as a change each time.
        VMActivity::Entry a { "x", std::nan(""), false };
        EXPECT_FALSE(a == a);
        EXPECT_TRUE(
            (VMActivity::Entry { "x", std::nullopt, false }) == (VMActivity::Entry { "x", std::nullopt, false }));
    }

    TEST(VMActivity, ImportSlotAndSnapshotRevisions)
    {
        MainQueue queue;
        VMActivity activity(queue);
        auto flag = activity.beginImport("Importing…");
        ASSERT_TRUE(flag);
        EXPECT_TRUE(activity.importing()->canCancel);
        // The slot is held until endImport; the cancel below doesn't free it.
        EXPECT_FALSE(activity.beginImport("Second"));
        activity.cancelImport();
        EXPECT_TRUE(flag->isCancelled());
        activity.endImport();
        EXPECT_FALSE(activity.importing());
        EXPECT_TRUE(activity.beginImport("Second"));

        auto id = UUID::random();
        activity.bumpSnapshotRevision(id);
        EXPECT_EQ(activity.snapshotRevision().at(id), 1);
    }

    TEST(VMActivity, ThrottleBoundaries)
    {
        struct Case {
            double fraction, last;
            bool passes;
        };
        // The start value -1.0 lets a first 0.0 through. 0.0109 after 0.001 is a step of 0.0099,
        // short by far more than the slack, while 1.0 after 0.995 passes on the completion rule
        // with a step of only 0.005.
        const Case cases[] = {
            { 0.0, -1.0, true },
            { 0.005, 0.001, false },
            { 0.011, 0.001, true }, // exactly one hundredth, whatever binary fractions say
            { 0.0109, 0.001, false },
            { 0.02, 0.001, true },
            { 1.0, 0.995, true },
            { 1.0, 1.0, false },
            { 0.0, 0.0, false },
        };
        for (auto& c : cases)
            EXPECT_EQ(VMActivity::passes(c.fraction, c.last), c.passes) << c.fraction << " after " << c.last;
    }

    TEST(VMActivity, ReporterPostsPassedFractionsAndReportsCancel)
    {
        MainQueue queue;
        VMActivity activity(queue);
        auto id = UUID::random();
        auto flag = activity.begin(id, "Copying…", true);
        std::vector<double> seen;
        auto subscription = activity.observe([&] {
            // at() throws for an id without an entry, so the busy check has to come first.
            if (activity.isBusy(id) && activity.entries().at(id).fraction)
                seen.push_back(*activity.entries().at(id).fraction);
        });
        auto report = activity.progressReporter(id, flag);
        std::thread worker([&] {
            // Of 1000, 1 passes as 0.001; 5 is a step of 0.004 and is dropped; 20 and 995 pass;
            // the first 1000 passes as completion and the second is dropped. The reporter answers
            // true for the dropped ones too.
            for (int64_t done : { 1, 5, 20, 995, 1000, 1000 })
                EXPECT_TRUE(report(done, 1000));
        });
        // Joined before the drain, so that all the posts are in the queue by then.
        worker.join();
        queue.drain();
        EXPECT_EQ(seen, (std::vector<double> { 0.001, 0.02, 0.995, 1.0 }));

        // The fixed total overrides the 7 given with the call: 50 of 200 is 0.25. It passes
        // although the first reporter reached 1.0, since this one has its own throttle.
        auto fixed = activity.progressReporter(id, flag, 200);
        fixed(50, 7);
        queue.drain();
        EXPECT_EQ(activity.entries().at(id).fraction, 0.25);

        // Both calls come to 0.0. The first passes after -1.0, the second is no step at all, so
        // one block is queued.
        auto zero = activity.progressReporter(id, flag);
        zero(5, 0);
        zero(9, -3);
        EXPECT_EQ(queue.drain(), 1u);

        activity.cancel(id);
        // This reporter already stands at 1.0 and posts nothing, yet it still reports the cancel.
        EXPECT_FALSE(report(1000, 1000));
        activity.end(id);
        auto late = activity.progressReporter(id, flag);
        // This posts 0.5, and update finds no entry to change.
        late(1, 2);
        queue.drain();
        EXPECT_FALSE(activity.isBusy(id)); // progress after the end is ignored
    }

    TEST(HostCapacity, LimitsFollowTheLayersMaxima)
    {
        HostInfo host { 10, 65536, CPUArch::x86_64, OSVersion(15, 0, 0) };
        // A limit of zero leaves the host's own figure, 10 CPUs here.
        EXPECT_EQ(HostCapacity::limited(host, 8, 0).cpuCount, 8);
        EXPECT_EQ(HostCapacity::limited(host, 0, 0).cpuCount, 10);
        // The memory limit is in bytes, hence the shift from megabytes. 70000 MB exceeds the
        // host's 65536 and gives the host's figure; so does a bare 1000, which is less than one
        // megabyte.
        EXPECT_EQ(HostCapacity::limited(host, 0, 61440ull << 20).memoryMB, 63488);
        EXPECT_EQ(HostCapacity::limited(host, 0, 70000ull << 20).memoryMB, 65536);
        EXPECT_EQ(HostCapacity::limited(host, 0, 1000).memoryMB, 65536);
        auto current = HostCapacity::forVirtualization();
        EXPECT_GT(current.cpuCount, 0);
    }

    TEST(KernelValues, ReadsStringsAndIntegersBySize)
    {
        // The lengths are given because the values hold NUL bytes, at which a string built from
        // the bare literal would end.
        KernelValues::Reader reader = [](std::string_view name) -> std::optional<std::string> {
            if (name == "brand")
                return std::string("Example CPU  \t\0junk", 20);
            if (name == "blank")
                return std::string("   \0", 4);
            if (name == "four")
                return std::string("\x08\0\0\0", 4);
            if (name == "eight")
                return std::string("\0\0\0\0\x01\0\0\0", 8);
            if (name == "two")
                return std::string("\x08\0", 2);
            return std::nullopt;
        };
        // The text ends at the first NUL, which drops "junk", and then loses its trailing blanks
        // and tab. A value of blanks alone counts as none.
        EXPECT_EQ(KernelValues::string("brand", reader), "Example CPU");
        EXPECT_EQ(KernelValues::string("blank", reader), std::nullopt);
        EXPECT_EQ(KernelValues::string("missing", reader), std::nullopt);
        // The value's size picks the width, low byte first: a 1 in the fifth of eight bytes is 2
        // to the 32nd. Two bytes fit neither width and give none.
        EXPECT_EQ(KernelValues::integer("four", reader), 8u);
        EXPECT_EQ(KernelValues::integer("eight", reader), 1ull << 32);
        EXPECT_EQ(KernelValues::integer("two", reader), std::nullopt);
        // The stray 0xff becomes the replacement character, the valid two-byte letter stays, and
        // the "z" after the NUL is dropped.
        EXPECT_EQ(KernelValues::stringFromNulTerminated(std::string("a\xff\xc3\xa9\0z", 6)), "a\xEF\xBF\xBD\xC3\xA9");
        // These bytes encode a surrogate, which UTF-8 forbids, and each of the three is replaced
        // on its own.
        EXPECT_EQ(KernelValues::stringFromNulTerminated("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
        auto facts = HostFacts::current(42);
        EXPECT_EQ(facts.freeBytes, 42);
        EXPECT_GT(facts.cpuCount, 0);
        EXPECT_GT(facts.memoryBytes, 0u);
    }

}
}
