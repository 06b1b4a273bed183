/*
 * Builds each kind of VMConfigError together with the sentence that users read.
 */
#include "QuillmoorKit/Configuration/VMConfigError.h"

namespace qm {

VMConfigError VMConfigError::newerSchema(int64_t version)
{
    return VMConfigError(VMConfigErrorKind::newerSchema,
        "This VM was made by a newer version of Quillmoor. Update Quillmoor to open it.", version, {});
}

VMConfigError VMConfigError::unreadable(std::string detail)
{
    // Built before the return, because detail is moved away there and can't be relied on
    // afterwards.
    std::string text = "Its settings file can't be read (" + detail + ").";
    return VMConfigError(VMConfigErrorKind::unreadable, std::move(text), 0, std::move(detail));
}

}
