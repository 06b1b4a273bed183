#include "Platform/Core/AppFolders.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/VMWindow/InputPreferences.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace qm;

TEST(InputPreferences, DefaultsAndStoredTexts)
{
    TemporaryFolder folder;
    FilePreferences store(folder.path() / "defaults.json");
    EXPECT_EQ(AppPreferences::captureMode(store), KeyboardCaptureMode::whenFocused);
    EXPECT_EQ(AppPreferences::releaseShortcut(store), ReleaseShortcut::controlOption);
    EXPECT_EQ(AppPreferences::inputOptions(store), PointerOptions {});

    store.setValue("input.captureMode", "fullScreenOnly");
    store.setValue("input.releaseShortcut", "controlCommand");
    store.setValue("input.invertsScrolling", true);
    store.setValue("input.ignoresFirstClick", "yes");
    store.flush();
    FilePreferences reopened(folder.path() / "defaults.json");
    EXPECT_EQ(AppPreferences::captureMode(reopened), KeyboardCaptureMode::fullScreenOnly);
    EXPECT_EQ(AppPreferences::releaseShortcut(reopened), ReleaseShortcut::controlCommand);
    EXPECT_EQ(AppPreferences::inputOptions(reopened), (PointerOptions { false, true, false }));

    store.setValue("input.captureMode", "always");
    store.setValue("input.releaseShortcut", 2);
    EXPECT_EQ(AppPreferences::captureMode(store), KeyboardCaptureMode::whenFocused);
    EXPECT_EQ(AppPreferences::releaseShortcut(store), ReleaseShortcut::controlOption);
}

TEST(InputPreferences, CaptureFolderFallsBackToTheDesktop)
{
    TemporaryFolder folder;
    auto desktop = folder.path() / "Desktop";
    auto pictures = folder.path() / "Pictures";
    std::filesystem::create_directories(desktop);
    std::filesystem::create_directories(pictures);
    std::ofstream(folder.path() / "file.txt") << "x";
    MemoryPreferences store;

    EXPECT_EQ(AppPreferences::captureFolder(store, desktop), desktop);
    EXPECT_TRUE(AppPreferences::captureFolderIsDesktop(store, desktop));
    EXPECT_FALSE(AppPreferences::captureFolderIsDesktop(store, std::nullopt));

    struct Case {
        std::string stored;
        std::filesystem::path reads;
        bool isDesktop;
    };
    const Case cases[] = {
        { pictures.string(), pictures, false },
        { "", desktop, true },
        { (folder.path() / "gone").string(), desktop, true },
        { (folder.path() / "file.txt").string(), desktop, true },
        // The Desktop chosen explicitly, written with a trailing slash.
        { desktop.string() + "/", desktop.string() + "/", true },
    };
    for (auto& test : cases) {
        store.setValue(AppPreferences::captureFolderKey, test.stored);
        EXPECT_EQ(AppPreferences::captureFolder(store, desktop), test.reads) << test.stored;
        EXPECT_EQ(AppPreferences::captureFolderIsDesktop(store, desktop), test.isDesktop) << test.stored;
        // A folder that went away leaves the stored path alone.
        EXPECT_EQ(store.stringValue(AppPreferences::captureFolderKey, "-"), test.stored);
    }
    store.setValue(AppPreferences::captureFolderKey, 7);
    EXPECT_EQ(AppPreferences::captureFolder(store, desktop), desktop);
    EXPECT_EQ(AppPreferences::desktopFolder(std::nullopt), AppFolders::pictures());
}
