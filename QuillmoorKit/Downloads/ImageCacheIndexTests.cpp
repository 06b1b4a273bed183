/*
 * Exercises the index against real files in a temporary folder: lenient loading, the saved layout,
 * concurrent writers and matching through links, followed by the user-facing texts. Uses are
 * recorded through the overload that takes a cache, so the standard cache folder is not involved.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Downloads/ImageCacheIndex.h"

#include <gtest/gtest.h>
#include <thread>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Each call draws a new random ID, so VMs are told apart by ID and not by name.
VMConfig vm(const std::string& name)
{
    VMSpec spec;
    spec.name = name;
    spec.cpuCount = 2;
    spec.memoryMB = 2048;
    spec.diskGB = 20;
    return VMConfig(UUID::random(), spec, std::nullopt);
}

}

TEST(ImageCacheIndex, LoadsLenientlyAndSavesInItsOwnStyle)
{
    TemporaryFolder folder;
    ImageCache cache { folder.path() / "Images" };
    // The Images folder does not exist yet, so this covers loading without an index file.
    EXPECT_EQ(ImageCacheIndex::load(cache), ImageCacheIndex {});
    cache.createDirectory();
    // This record lacks usedBy, so the entire index must read as empty, title included.
    FileIO::writeAtomically(
        ImageCacheIndex::url(cache.root), R"({"schemaVersion":1,"records":{"a.iso":{"title":"A"}}})");
    EXPECT_EQ(ImageCacheIndex::load(cache), ImageCacheIndex {});

    auto first = UUID::random(), second = UUID::random();
    // A higher version and an unknown key are both accepted on load.
    FileIO::writeAtomically(ImageCacheIndex::url(cache.root),
        R"({"schemaVersion":5,"extra":true,"records":{"a.iso":{"usedBy":[],"sourceURL":"https://x/a.iso"}}})");
    auto index = ImageCacheIndex::load(cache);
    EXPECT_EQ(index.schemaVersion, 5);
    index.recordUse(first, cache.root / "a.iso", "Debian", std::nullopt);
    // The repeated use passes no title, so it must neither add a duplicate ID nor erase "Debian".
    index.recordUse(first, cache.root / "a.iso", std::nullopt, std::nullopt);
    index.recordUse(second, cache.root / "a.iso", std::nullopt, std::nullopt);
    auto record = *index.record(cache.root / "a.iso");
    EXPECT_EQ(record.usedBy, (std::vector<UUID> { first, second }));
    EXPECT_EQ(record.sourceURL, "https://x/a.iso");
    EXPECT_EQ(record.title, "Debian");
    index.recordUse(first, cache.root / "b.iso", std::nullopt, std::nullopt);
    index.save(cache);

    auto text = FileIO::read(ImageCacheIndex::url(cache.root));
    // The position checks pin the key order in the saved text, which is alphabetical at both
    // levels.
    EXPECT_LT(text.find("\"records\""), text.find("\"schemaVersion\": 5"));
    EXPECT_LT(text.find("\"sourceURL\""), text.find("\"title\""));
    EXPECT_LT(text.find("\"title\""), text.find("\"usedBy\""));
    // The raw text must hold escaped slashes, while the round trip below shows that loading
    // restores the plain URL.
    EXPECT_NE(text.find("https:\\/\\/x\\/a.iso"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(ImageCacheIndex::load(cache), index);

    // Keeping both names removes nothing and gives false; leaving out b.iso removes one record and
    // gives true.
    EXPECT_FALSE(index.prune({ "a.iso", "b.iso" }));
    EXPECT_TRUE(index.prune({ "a.iso" }));
    EXPECT_EQ(index.records.size(), 1u);
}

TEST(ImageCacheIndex, RecordImageUseOnlyInTheCacheAndNeverLosesConcurrentUses)
{
    TemporaryFolder folder;
    ImageCache cache { folder.path() / "Images" };
    InstallSource source;
    source.title = "Debian 12";
    source.remoteURL = "https://example.com/debian.iso";
    auto vmID = UUID::random();
    // An image outside the cache must not even cause an index file to be written.
    ImageCacheIndex::recordImageUse(vmID, folder.path() / "elsewhere.iso", source, cache);
    EXPECT_FALSE(fs::exists(ImageCacheIndex::url(cache.root)));
    ImageCacheIndex::recordImageUse(vmID, cache.root / "debian.iso", source, cache);
    // The same use is recorded twice on purpose; usedBy must still hold the ID once.
    ImageCacheIndex::recordImageUse(vmID, cache.root / "debian.iso", source, cache);
    EXPECT_EQ(ImageCacheIndex::load(cache).record(cache.root / "debian.iso")->usedBy, std::vector<UUID> { vmID });

    // Many writers at once: every recorded use survives.
    std::vector<std::thread> writers;
    std::vector<UUID> ids(16);
    for (auto& id : ids) {
        id = UUID::random();
        // The ID is copied into each thread, while cache and source are shared by reference and
        // must outlive the joins below.
        writers.emplace_back(
            [&, id] { ImageCacheIndex::recordImageUse(id, cache.root / "debian.iso", source, cache); });
    }
    for (auto& writer : writers)
        writer.join();
    // The 16 threads plus the one ID recorded before them make 17.
    EXPECT_EQ(ImageCacheIndex::load(cache).record(cache.root / "debian.iso")->usedBy.size(), 17u);
}

TEST(ImageCacheIndex, ReferencesTakeTheStrongestKindInFinderOrder)
{
    TemporaryFolder folder;
    ImageCache cache { folder.path() / "Images" };
    cache.createDirectory();
    auto image = cache.root / "debian.iso";
    FileIO::writeAtomically(image, "iso");
    // The link lies outside the cache, so the pending install that uses it matches only if
    // symlinks are resolved.
    fs::create_symlink(image, folder.path() / "link.iso");

    auto installed = vm("VM 10"), attached = vm("vm 2"), pending = vm("VM 1"), remote = vm("Remote"), none = vm("None");
    attached.installerMedia = AttachedMedia { image.string(), true };
    pending.pendingInstall = PendingInstall { InstallSource {}, std::nullopt };
    pending.pendingInstall->source.localPath = (folder.path() / "link.iso").string();
    InstallSource remoteSource;
    // Only the last component counts: this URL maps to debian.iso in the cache, although it was
    // never recorded in the index.
    remoteSource.remoteURL = "https://example.com/path/debian.iso";
    remote.pendingInstall = PendingInstall { remoteSource, std::nullopt };

    ImageCacheIndex index;
    index.recordUse(installed.id, image, std::nullopt, std::nullopt);
    // This VM has a stored use as well as attached media, so the result shows the stronger kind
    // winning.
    index.recordUse(attached.id, image, std::nullopt, std::nullopt);
    auto references = index.references(image, cache, { installed, attached, pending, remote, none });
    // Five configs give four references, because the last one has no tie to the image. The
    // expected order ignores case and compares 2 and 10 as numbers.
    ASSERT_EQ(references.size(), 4u);
    EXPECT_EQ(references[0], (ImageReference { remote.id, "Remote", ImageReference::Kind::pendingInstall }));
    EXPECT_EQ(references[1], (ImageReference { pending.id, "VM 1", ImageReference::Kind::pendingInstall }));
    EXPECT_EQ(references[2], (ImageReference { attached.id, "vm 2", ImageReference::Kind::attached }));
    EXPECT_EQ(references[3], (ImageReference { installed.id, "VM 10", ImageReference::Kind::installedFrom }));
}

TEST(ImageUsage, Texts)
{
    auto ref = [](std::string name, ImageReference::Kind kind) {
        return ImageReference { UUID::random(), name, kind };
    };
    using K = ImageReference::Kind;
    EXPECT_FALSE(ImageUsage::usedByText({}));
    EXPECT_EQ(ImageUsage::usedByText({ ref("Ubuntu", K::installedFrom) }), "Used by Ubuntu");
    // With more than one reference, the text gives a count instead of names.
    EXPECT_EQ(ImageUsage::usedByText({ ref("A", K::attached), ref("B", K::attached), ref("C", K::attached) }),
        "Used by 3 VMs");
    EXPECT_EQ(ImageUsage::quotedNames({}), "");
    EXPECT_EQ(ImageUsage::quotedNames({ "A", "B", "C" }), "\u201CA\u201D, \u201CB\u201D and \u201CC\u201D");
    // Two of the five names are quoted, and 5 - 2 = 3 are counted.
    EXPECT_EQ(ImageUsage::quotedNames({ "A", "B", "C", "D", "E" }), "\u201CA\u201D, \u201CB\u201D and 3 more");
    EXPECT_EQ(ImageUsage::deletionNote({}), "It can be downloaded again when you need it.");
    EXPECT_EQ(ImageUsage::deletionNote({ ref("A", K::installedFrom) }),
        "\u201CA\u201D was installed from it. It's only needed to reinstall, and it can be downloaded again.");
    EXPECT_EQ(ImageUsage::deletionNote({ ref("A", K::pendingInstall), ref("B", K::pendingInstall) }),
        "\u201CA\u201D and \u201CB\u201D are waiting to install from it, so it would have to be downloaded again.");
    // The kinds are mixed here: the strongest one picks the sentence, and both names appear in it.
    EXPECT_EQ(ImageUsage::deletionNote({ ref("A", K::attached), ref("B", K::installedFrom) }),
        "It's attached to \u201CA\u201D and \u201CB\u201D as an installer disc. The VM starts without it.");
}
