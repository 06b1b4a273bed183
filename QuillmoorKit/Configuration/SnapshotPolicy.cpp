/*
 * Makes a snapshot policy from user input, where a keep of 0 becomes 1 and 50 becomes 20, or from
 * JSON, where the number is taken as stored.
 */
#include "QuillmoorKit/Configuration/SnapshotPolicy.h"

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <algorithm>

namespace qm {

SnapshotPolicy SnapshotPolicy::make(bool automaticBeforeStart, int64_t keep)
{
    return { automaticBeforeStart, std::clamp(keep, minimumKeep, maximumKeep) };
}

SnapshotPolicy SnapshotPolicy::fromJson(const Json& json)
{
    using namespace JsonRead;
    return { boolean(required(json, "automaticBeforeStart"), "automaticBeforeStart"),
        integer(required(json, "keep"), "keep") };
}

}
