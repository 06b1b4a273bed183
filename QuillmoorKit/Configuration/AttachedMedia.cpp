/*
 * Turns a stored JSON object into a disc attachment; a missing or mistyped member throws
 * DecodingError.
 */
#include "QuillmoorKit/Configuration/AttachedMedia.h"

#include "QuillmoorKit/Configuration/DecodingError.h"

namespace qm {

AttachedMedia AttachedMedia::fromJson(const Json& json)
{
    using namespace JsonRead;
    return { string(required(json, "path"), "path"), boolean(required(json, "readOnly"), "readOnly") };
}

}
