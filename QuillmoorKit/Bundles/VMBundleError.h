#pragma once

#include "Platform/Core/Error.h"

#include <string>

namespace qm {

enum class VMBundleErrorKind { alreadyExists, cannotShrinkDisk, invalidName };

// A package operation the user asked for that can't be done; the text is what users see.
class VMBundleError : public KindedError<VMBundleErrorKind> {
public:
    // `name` is the last path component of what is in the way.
    static VMBundleError alreadyExists(const std::string& name)
    {
        return VMBundleError(VMBundleErrorKind::alreadyExists, "\u201C" + name + "\u201D already exists.");
    }
    static VMBundleError cannotShrinkDisk()
    {
        return VMBundleError(VMBundleErrorKind::cannotShrinkDisk, "Disks can only grow.");
    }
    static VMBundleError invalidName() { return VMBundleError(VMBundleErrorKind::invalidName, "Enter a name."); }

private:
    using KindedError::KindedError;
};

}
