#include "QuillmoorKit/AppModel/OpenPanelChoice.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::OpenPanelChoice;
namespace fs = std::filesystem;

namespace {

OpenPanelRequest sharedFolders()
{
    OpenPanelRequest request;
    request.canChooseFiles = false;
    request.canChooseFolders = true;
    request.allowsMultipleSelection = true;
    return request;
}

// The import panel: files and other programs' VM packages, several at once, some files refused.
OpenPanelRequest imports()
{
    OpenPanelRequest request;
    request.canChooseFiles = true;
    request.canChooseFolders = true;
    request.allowsMultipleSelection = true;
    request.packageExtensions = { "utm", "pvm" };
    request.accepts = [](const fs::path& path) { return path.extension() != ".txt"; };
    return request;
}

OpenPanelRequest oneFile()
{
    OpenPanelRequest request;
    request.packageExtensions = { "utm" };
    return request;
}

}

TEST(OpenPanelChoice, EachEntryIsChosenEnteredOrRefusedByWhatThePanelChooses)
{
    struct Case {
        const char* name;
        OpenPanelRequest request;
        Entry entry;
        Outcome expected;
    };
    const Case cases[] = {
        { "a folder where folders are chosen", sharedFolders(), { "/home/a/Photos", true }, Outcome::chosen },
        { "a file where only folders are", sharedFolders(), { "/home/a/notes.txt", false }, Outcome::refused },
        { "a package where folders are chosen", imports(), { "/vms/Old.utm", true }, Outcome::chosen },
        { "a package's extension in capitals", imports(), { "/vms/Old.PVM", true }, Outcome::chosen },
        { "a file the filter refuses", imports(), { "/vms/readme.txt", false }, Outcome::refused },
        { "a package where only files are chosen", oneFile(), { "/vms/Old.utm", true }, Outcome::chosen },
        { "a plain folder where only files are", oneFile(), { "/vms/Old", true }, Outcome::entered },
        { "a folder named like a file", oneFile(), { "/vms/disk.iso", true }, Outcome::entered },
        { "a dot alone is no extension", oneFile(), { "/vms/odd.", true }, Outcome::entered },
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.request, c.entry), c.expected) << c.name;
}

TEST(OpenPanelChoice, ConfirmingHandsBackEveryChosenEntryOrEntersALoneFolder)
{
    // Every chosen folder comes back, in order.
    EXPECT_EQ(confirm(sharedFolders(), { { "/a", true }, { "/b", true }, { "/c", true } }),
        (Confirmation { std::nullopt, { "/a", "/b", "/c" } }));
    EXPECT_EQ(confirm(imports(), { { "/vms/Old.utm", true }, { "/vms/readme.txt", false }, { "/vms/x.vmx", false } }),
        (Confirmation { std::nullopt, { "/vms/Old.utm", "/vms/x.vmx" } }));
    // A plain folder where files are chosen is opened, not handed back...
    auto request = oneFile();
    EXPECT_EQ(confirm(request, { { "/vms/Old", true } }), (Confirmation { fs::path("/vms/Old"), {} }));
    // ...and passed over among other entries; one entry at most where one is chosen.
    request.allowsMultipleSelection = false;
    EXPECT_EQ(confirm(request, { { "/vms/Old", true }, { "/vms/a.iso", false }, { "/vms/b.iso", false } }),
        (Confirmation { std::nullopt, { "/vms/a.iso" } }));
    // Nothing that can be chosen: the panel stays.
    EXPECT_EQ(confirm(sharedFolders(), { { "/a.txt", false } }), Confirmation {});
    EXPECT_EQ(confirm(sharedFolders(), {}), Confirmation {});
}
