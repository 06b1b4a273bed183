#pragma once

#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Bundles/VMBundle.h"

#include <filesystem>

namespace qm {

// Throw-away clones of packages for runs that keep no changes: each in a folder of its own,
// root/<UUID>/<package name>.
struct DisposableClones {
    DisposableClones(const std::filesystem::path& root, bool allowsCloning);

    const std::filesystem::path& root() const { return m_root; }
    const FileCloner& cloner() const { return m_cloner; }

    struct Clone {
        VMBundle bundle;
        CloneMethod method;
    };
    // Copies everything but the snapshots; the clone keeps the source's identity and saved state.
    Clone makeClone(const VMBundle& source) const;
    // What `makeClone` copies of the package, as FileCloner::copyBytes measures it.
    static int64_t cloneBytes(const VMBundle& source);
    // Removes a clone's folder, and only when it is one of this store's. Never fails.
    void discard(const VMBundle& clone) const;
    // Removes the whole root. Never fails.
    void removeAll() const;

private:
    std::filesystem::path m_root;
    FileCloner m_cloner;
};

}
