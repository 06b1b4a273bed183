#include "QuillmoorKit/AppControl/AppControlFixture.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"
#include "QuillmoorKit/Control/QuillmoorURL.h"
#include "QuillmoorKit/Storage/StorageTestSupport.h"

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    struct LinkFixture : AppControlFixture {
        bool active = false;
        int presented = 0;
        void SetUp() override
        {
            AppControlFixture::SetUp();
            addBundle(config(GuestOS::linux, "Web Box"));
            auto templ = config(GuestOS::linux, "Golden");
            templ.isTemplate = true;
            addBundle(templ);
            makeDispatcher();
            dispatcher->application.isActive = [this] { return active; };
            dispatcher->application.present = [this](bool) { ++presented; };
        }
        void open(const std::string& url)
        {
            dispatcher->openLink(url);
            auto& task = dispatcher->lastLinkTask();
            EXPECT_TRUE(runUntil([&] { return !task.isValid() || task.isDone(); }));
            settle();
        }
        // The application has been in front for a while.
        void useApplication()
        {
            active = true;
            dispatcher->applicationDidBecomeActive();
            time.advance(std::chrono::seconds(2));
        }
    };

    TEST_F(LinkFixture, RefusalsAndLookupFailuresAreShownAndDispatchNothing)
    {
        open("https://example.com/start?name=Web%20Box");
        open("quillmoor://delete?name=Web%20Box");
        open("quillmoor://start?name=Nobody");
        open("quillmoor://start?name=Golden");
        open("quillmoor://export?name=Web%20Box&to=relative/Web.quillmoorarchive");
        open("quillmoor://set?name=Web%20Box&cpus=lots");
        ASSERT_EQ(prompter.problems.size(), 6u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Can't Open This Link");
        EXPECT_EQ(prompter.problems[0].problem.message(), "This isn't a Quillmoor link.");
        EXPECT_EQ(prompter.problems[1].problem.message(),
            "The link doesn't say how to delete the VM: add mode=trash or mode=permanently.");
        EXPECT_EQ(prompter.problems[2].problem.title(), "Quillmoor Link");
        EXPECT_EQ(
            prompter.problems[2].problem.message(), "No VM is called “Nobody”. Run “quillmoor list” to see them.");
        EXPECT_EQ(prompter.problems[3].problem.title(), "Can't Open This Link");
        EXPECT_EQ(prompter.problems[3].problem.message(),
            "“Golden” is a template, and links can't use templates. Start it from Quillmoor.");
        EXPECT_EQ(prompter.problems[4].problem.message(), "The link doesn't say where to save the archive.");
        EXPECT_EQ(prompter.problems[5].problem.message(), "“lots” isn't a number of cores.");
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_EQ(item("Golden")->runner()->state(), VMState::stopped);
    }

    TEST_F(LinkFixture, OpenNeverAsksAndAStartAsksFirst)
    {
        open("quillmoor://open?name=Golden");
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_EQ(windows.shown, std::vector { item("Golden")->id() });

        open("quillmoor://start?name=Web%20Box");
        EXPECT_EQ(prompter.askedTitles(), std::vector<std::string> { "Start “Web Box”?" });
        EXPECT_EQ(prompter.asked[0].alert.informativeText, "Requested by a link.");
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::stopped) << "cancelled: nothing dispatched";

        prompter.answer("Start “Web Box” in the Background?", 0);
        open("quillmoor://start?name=web%20box&headless=yes");
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::running);
        EXPECT_EQ(windows.shown.size(), 1u) << "a headless start brings no window forward";

        open("quillmoor://pause?name=Web%20Box");
        EXPECT_EQ(prompter.problems.size(), 0u);
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::running) << "the pause was cancelled";
    }

    // Stopping from a link always asks, also while the application is in use.
    TEST_F(LinkFixture, AStopLinkAsksEvenWhileTheApplicationIsInUse)
    {
        auto headless = ControlRequest::make(ControlCommand::start, "Web Box");
        headless.headless = true;
        send(headless);
        useApplication();
        open("quillmoor://stop?name=Web%20Box");
        EXPECT_EQ(prompter.askedTitles(), std::vector<std::string> { "Stop “Web Box”?" });
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::running);

        prompter.answer("Stop “Web Box”?", 0);
        open("quillmoor://shutdown?name=Web%20Box");
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::stopped);
        EXPECT_TRUE(prompter.problems.empty());
    }

    TEST_F(LinkFixture, AStartedVMComesToTheFrontAndFailuresAreShown)
    {
        prompter.answer("Start “Web Box”?", 0);
        open("quillmoor:start?id=" + item("Web Box")->id().text());
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::running);
        EXPECT_EQ(windows.shown.back(), item("Web Box")->id());
        EXPECT_GE(presented, 2);

        prompter.answer("Resume “Web Box”?", 0);
        open("quillmoor://resume?vm=Web%20Box");
        ASSERT_EQ(prompter.problems.size(), 0u) << "resuming a running VM is not an error";
        prompter.answer("Suspend “Web Box”?", 0);
        factory->cues.saveObstacle = "This VM can't be suspended.";
        open("quillmoor://suspend?name=Web%20Box");
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Quillmoor Link");
        EXPECT_EQ(prompter.problems[0].problem.message(), "This VM can't be suspended.");
    }

    struct FileLinkFixture : LinkFixture {
        StorageTestSupport::ScopedDataHome home { folder.path() / "data" };

        void SetUp() override
        {
            LinkFixture::SetUp();
            model->deletion().environment.locations = StorageTestSupport::locations(folder.path());
            model->deletion().environment.ledgerURL = folder.path() / "data/Quillmoor/Trashed.json";
            model->deletion().environment.trashFolder = FreedesktopTrash::homeTrash() / "files";
        }
        static std::string encoded(const std::string& text)
        {
            auto link = *QuillmoorURL::make("x", text);
            return link.substr(link.find('=') + 1);
        }
        std::vector<fs::path> bundlesOnDisk() const
        {
            std::vector<fs::path> found;
            for (auto& entry : fs::directory_iterator(libraryFolder()))
                found.push_back(entry.path().filename());
            std::sort(found.begin(), found.end());
            return found;
        }
    };

    // Links that copy, change, export, import or delete a VM ask every time, also while the
    // application is in use; a "no" leaves the files as they were, a "yes" does the work.
    TEST_F(FileLinkFixture, FileLinksAlwaysAskAndOnlyAYesTouchesTheDisk)
    {
        auto out = folder.path() / "Out Going";
        fs::create_directories(out);
        auto archive = out / "Web Box.quillmoorarchive";
        auto webBox = item("Web Box")->bundle().url();
        auto webBoxID = item("Web Box")->id();
        auto golden = item("Golden")->bundle().url();
        auto cpusOnDisk = [&] { return VMBundle(webBox).readConfig().spec.cpuCount; };
        ASSERT_NE(cpusOnDisk(), 3);
        auto trashed = folder.path() / "data/Trash/files" / golden.filename();
        struct Row {
            std::string url;
            std::string question;
            std::function<bool()> done;
            std::string message = "Requested by a link.";
            bool destructive = false;
        };
        std::vector<Row> rows = {
            { "quillmoor://clone?name=Web%20Box&as=Web%20Copy", "Clone “Web Box”?",
                [&] { return fs::exists(libraryFolder() / "Web Copy.quillmoor") && item("Web Copy"); } },
            { "quillmoor://set?name=Web%20Box&CPUS=3&memory=2G", "Change the Settings of “Web Box”?",
                [&] { return cpusOnDisk() == 3; } },
            { "quillmoor://export?name=Web%20Box&to=" + encoded(out.string()), "Export “Web Box”?",
                [&] { return fs::exists(archive); },
                "Requested by a link. The archive goes to “" + out.string() + "”." },
            { "quillmoor:import?from=" + encoded(archive.string()), "Import a VM?",
                [&] { return model->itemList().size() == 4; },
                "Requested by a link. It comes from “" + archive.string() + "”." },
            { "quillmoor://trash?name=Golden", "Move “Golden” to the Trash?",
                [&] { return !fs::exists(golden) && fs::exists(trashed); }, "Requested by a link.", true },
            // By id: the imported copy is called "Web Box" too.
            { "quillmoor://delete?id=" + webBoxID.text() + "&mode=permanently", "Delete “Web Box” Permanently?",
                [&] { return !fs::exists(webBox) && !model->itemWithID(webBoxID); }, "Requested by a link.", true },
        };
        useApplication();
        for (auto& row : rows) {
            SCOPED_TRACE(row.url);
            prompter.asked.clear();
            auto before = bundlesOnDisk();
            prompter.answer(row.question, 1);
            prompter.answer(row.question, 0);
            open(row.url);
            ASSERT_EQ(prompter.askedTitles(), std::vector { row.question });
            EXPECT_EQ(prompter.asked[0].alert.informativeText, row.message);
            EXPECT_EQ(prompter.asked[0].alert.buttons[0].destructive, row.destructive);
            EXPECT_FALSE(row.done());
            EXPECT_EQ(bundlesOnDisk(), before) << "a “no” changes nothing";

            open(row.url);
            model->deletion().trashLedgerQueue().sync([] {});
            EXPECT_EQ(prompter.asked.size(), 2u);
            EXPECT_TRUE(row.done());
            ASSERT_TRUE(prompter.problems.empty()) << prompter.problems[0].problem.message();
        }
        EXPECT_TRUE(prompter.unexpected.empty());
    }

}
}
