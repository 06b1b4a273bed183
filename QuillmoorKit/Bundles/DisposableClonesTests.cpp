/*
 * Takes one store through its life: clone, discard, remove all, clone again, and fail on a broken
 * source. The source is given everything that a clone must keep, reset or leave out.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/BundleTestSupport.h"
#include "QuillmoorKit/Bundles/DisposableClones.h"

#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;

TEST(DisposableClones, MakeDiscardAndRemoveAll)
{
    TemporaryFolder folder;
    auto config = BundleTestSupport::config("Source");
    // Set so that the checks below can show makeClone resetting them in the clone.
    config.isTemplate = true;
    config.snapshotPolicy = SnapshotPolicy::make(true, 9);
    auto source = VMBundle::create(config, folder.path() / "Source.quillmoor");
    FileIO::writeAtomically(source.savedState(), "state");
    fs::create_directories(source.snapshots() / "S");
    auto before = FileIO::read(source.config());

    DisposableClones clones(folder.path() / "Caches" / "Disposable", true);
    auto clone = clones.makeClone(source);
    auto uuidFolder = clone.bundle.url().parent_path();
    EXPECT_EQ(uuidFolder.parent_path(), folder.path() / "Caches" / "Disposable");
    EXPECT_EQ(clone.bundle.url().filename(), "Source.quillmoor");
    auto cloned = clone.bundle.readConfig();
    EXPECT_EQ(cloned.id, config.id);
    EXPECT_EQ(cloned.network, config.network);
    EXPECT_FALSE(cloned.isTemplate);
    EXPECT_EQ(cloned.snapshotPolicy, SnapshotPolicy {});
    EXPECT_TRUE(clone.bundle.hasSavedState());
    EXPECT_FALSE(fs::exists(clone.bundle.snapshots()));
    // The settings were rewritten in the clone only; the source's file is the same byte for byte.
    EXPECT_EQ(FileIO::read(source.config()), before);

    // Only a package directly inside one of the store's own folders is removed.
    clones.discard(source);
    // Two levels above this path is the UUID folder, not the root, so discard returns without
    // touching anything.
    clones.discard(VMBundle(uuidFolder / "Nested" / "Source.quillmoor"));
    EXPECT_TRUE(fs::exists(source.config()));
    EXPECT_TRUE(fs::exists(clone.bundle.config()));
    clones.discard(clone.bundle);
    EXPECT_FALSE(fs::exists(uuidFolder));

    clones.makeClone(source);
    clones.removeAll();
    EXPECT_FALSE(fs::exists(clones.root()));
    // removeAll took the root itself, and the next clone must bring it back.
    EXPECT_TRUE(fs::exists(clones.makeClone(source).bundle.config()));

    // A source without settings: nothing is left under the root.
    auto broken = folder.path() / "Broken.quillmoor";
    fs::create_directories(broken);
    clones.removeAll();
    // The empty folder copies without trouble and only reading its settings fails, so there is a
    // clone folder to clean up by then.
    EXPECT_THROW(clones.makeClone(VMBundle(broken)), VMConfigError);
    EXPECT_TRUE(fs::is_empty(clones.root()));
}
