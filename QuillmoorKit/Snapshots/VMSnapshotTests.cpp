#include "QuillmoorKit/Snapshots/VMSnapshot.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // A restore keeps the present under the name of the snapshot first restored, however often
    // the one kept is restored in its turn.
    TEST(VMSnapshot, TheOneKeptBeforeARestoreIsNamedAfterTheFirstRestored)
    {
        struct Case {
            const char* restored;
            const char* kept;
        } cases[] = {
            { "pre", "Before Restoring \u201Cpre\u201D" },
            { "Before Restoring \u201Cpre\u201D", "Before Restoring \u201Cpre\u201D" },
            { "Before Restoring \u201CBefore Restoring \u201Cpre\u201D\u201D", "Before Restoring \u201Cpre\u201D" },
            { "Before Start", "Before Restoring \u201CBefore Start\u201D" },
            { "Before Restoring \u201Cpre", "Before Restoring \u201CBefore Restoring \u201Cpre\u201D" },
            { "", "Before Restoring \u201C\u201D" },
        };
        for (auto& test : cases)
            EXPECT_EQ(VMSnapshot::keptBeforeRestoring(test.restored), test.kept) << test.restored;
    }

}
}
