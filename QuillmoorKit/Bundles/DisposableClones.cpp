/*
 * Makes throw-away copies of a package under one root and deletes them again. A random folder for
 * each lets clones of one source keep its file name. Cleanup ignores errors throughout.
 */
#include "QuillmoorKit/Bundles/DisposableClones.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <cerrno>
#include <sys/stat.h>

namespace qm {

namespace fs = std::filesystem;

DisposableClones::DisposableClones(const fs::path& root, bool allowsCloning)
    : m_root(VMBundle::standardized(root))
    , m_cloner { .allowsCloning = allowsCloning }
{
}

namespace {

    // Matched against the path relative to the package, so only the top-level folder is left out.
    const FileCloner::SkipSet leftOutOfClones { "Snapshots" };

}

int64_t DisposableClones::cloneBytes(const VMBundle& source)
{
    return FileCloner::copyBytes(source.url(), leftOutOfClones);
}

DisposableClones::Clone DisposableClones::makeClone(const VMBundle& source) const
{
    auto folder = m_root / UUID::random().text();
    QuillmoorPaths::createDirectory(folder);
    try {
        auto clone = folder / source.url().filename();
        auto method = m_cloner.copyDirectory(source.url(), clone, leftOutOfClones);
        VMBundle bundle(clone);
        auto config = bundle.readConfig();
        config.isTemplate = false;
        config.snapshotPolicy = SnapshotPolicy {};
        FileIO::writeAtomically(bundle.config(), config.jsonData());
        return { bundle, method };
    } catch (...) {
        // Reading the settings can fail after the copy is complete, so the whole UUID folder goes,
        // not just the package.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }
}

void DisposableClones::discard(const VMBundle& clone) const
{
    auto folder = clone.url().parent_path();
    // The paths are compared as they are written: root/X/Name passes, root/X/Nested/Name doesn't.
    if (folder.parent_path() != m_root)
        return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void DisposableClones::removeAll() const
{
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

}
