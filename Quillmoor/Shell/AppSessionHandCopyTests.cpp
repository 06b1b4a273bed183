#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/Bundles/ListedIdentities.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/CloudInitSettings.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // A Linux VM with the seed the new-VM assistant writes for a catalogue image.
    qm::VMConfig makeSeededVM(const fs::path& bundle, const std::string& name)
    {
        auto spec = qm::VMSpec::defaults(qm::GuestOS::linux, qm::CPUArch::x86_64);
        spec.name = name;
        spec.diskGB = 16;
        qm::VMConfig config(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100, true });
        qm::VMBundle::create(config, bundle);
        qm::CloudImage image;
        image.id = "debian-12";
        image.adminGroup = "sudo";
        image.writesNetworkConfig = true;
        auto settings = qm::CloudInitSettings::make(image, config.id, name, "anna", "Anna", std::nullopt,
            { "ssh-ed25519 AAAAC3Nza anna@host" }, "Etc/UTC", false, false);
        settings.macAddress = config.network.macAddress;
        qm::FileIO::writeAtomically(
            qm::CloudInitSeed::discURL(bundle), qm::CloudInitSeed::makeISO(settings, std::chrono::system_clock::now()));
        return qm::VMBundle(bundle).readConfig();
    }

    std::string seedOf(const fs::path& bundle)
    {
        return qm::FileIO::read(qm::CloudInitSeed::discURL(bundle));
    }

    // The alerts seen that say a VM is a copy.
    QStringList copyNotices(const SessionTesting::AlertAnswers& answers)
    {
        QStringList notices;
        for (auto& text : answers.details)
            if (text.contains(QStringLiteral(" Is a Copy\n")))
                notices << text;
        return notices;
    }

    // `cp -a`, as a person copies: the sparse disk stays sparse.
    int copyByHand(const fs::path& from, const fs::path& to)
    {
        return qm::runProgram({ "/bin/cp", "-a", from.string(), to.string() }, 4096).status;
    }

    // Whether a notice that a VM is a copy shows now, not yet answered.
    bool copyNoticeShows()
    {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->text().endsWith(" Is a Copy"))
                return true;
        return false;
    }

    // The copy has an identity of its own, and the library lists it under that one.
    bool listedUnderItsOwnIdentity(
        const SessionTesting::RunningSession& app, const fs::path& copy, const qm::UUID& shared)
    {
        auto item = app.itemAt(copy);
        try {
            auto config = qm::VMBundle(copy).readConfig();
            return item && config.id != shared && item->id() == config.id;
        } catch (const std::exception&) {
            return false;
        }
    }

    // A VM's folder copied by hand into the library while the application runs, under a shorter
    // name and its settings written last (as a copy that writes the disk first does), then whole,
    // and another copied while the application is closed: each time the VM the library knew keeps
    // its identity, card and seed, and the copy gets one of its own, said once.
    TEST(AppSessionHandCopy, TheVMTheLibraryKnewKeepsItsIdentityAndTheCopyIsSaidOnce)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        const auto library = SessionTesting::libraryFolder();
        const auto original = library / "Debian 13.quillmoor";
        const auto made = makeSeededVM(original, "Debian 13");
        const auto seed = seedOf(original);
        auto keptWhole = [&](const SessionTesting::RunningSession& app) -> ::testing::AssertionResult {
            auto config = qm::VMBundle(original).readConfig();
            auto item = app.itemAt(original);
            if (config.id != made.id || config.network.macAddress != made.network.macAddress)
                return ::testing::AssertionFailure()
                    << "the original's identity became " << config.id.text() << ", " << config.network.macAddress;
            if (seedOf(original) != seed)
                return ::testing::AssertionFailure() << "the original's seed was rewritten";
            if (!item || item->id() != made.id)
                return ::testing::AssertionFailure() << "the original isn't listed under its identity";
            return ::testing::AssertionSuccess();
        };
        SessionTesting::AlertAnswers answers("OK");
        answers.grabAs = QStringLiteral("HandCopyIsACopy");
        // The copy gets an identity of its own, the original keeps its, the copy is told of as the
        // `notices`th, and the library's record holds `listed` VMs.
        auto seenAsACopy = [&](const SessionTesting::RunningSession& app, const fs::path& copy, qsizetype notices,
                               size_t listed) {
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return listedUnderItsOwnIdentity(app, copy, made.id); }, 30s))
                << copy;
            EXPECT_TRUE(keptWhole(app));
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return copyNotices(answers).size() == notices; }, 10s))
                << answers.details.join("\n---\n").toStdString();
            auto title = "\u201C\u2068" + copy.stem().string() + "\u2069\u201D Is a Copy\n";
            EXPECT_TRUE(copyNotices(answers).back().startsWith(QString::fromStdString(title)));
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] { return qm::ListedIdentities::load(qm::ListedIdentities::defaultURL()).size() == listed; }, 10s));
        };
        const auto shortName = library / "D.quillmoor";
        const auto wholeCopy = library / "B.quillmoor";
        {
            SessionTesting::RunningSession app;
            ASSERT_TRUE(app.waitForItem(original));
            fs::create_directory(shortName);
            for (auto& file : fs::directory_iterator(original)) {
                if (file.path().filename() != "Config.json") {
                    ASSERT_EQ(copyByHand(file.path(), shortName), 0);
                }
            }
            ASSERT_TRUE(app.waitForItem(shortName)) << "the copy under way isn't listed";
            ASSERT_EQ(copyByHand(original / "Config.json", shortName), 0);
            EXPECT_TRUE(
                tarnwell::runEventsUntil([&] { return listedUnderItsOwnIdentity(app, shortName, made.id); }, 30s));
            EXPECT_TRUE(keptWhole(app));
            EXPECT_NE(qm::VMBundle(shortName).readConfig().network.macAddress, made.network.macAddress);
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !copyNotices(answers).isEmpty(); }, 10s));
            // Read again: nothing more is said.
            auto reading = app.model().spawn(app.model().reloadLibrary());
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return reading.isDone(); }, 30s));
            ASSERT_EQ(copyNotices(answers).size(), 1) << answers.details.join("\n---\n").toStdString();
            auto notice = copyNotices(answers).front().toStdString();
            EXPECT_TRUE(notice.starts_with("\u201C\u2068D\u2069\u201D Is a Copy\n")) << notice;
            EXPECT_NE(notice.find(shortName.string()), std::string::npos) << notice;
            EXPECT_NE(notice.find("a copy of \u201C\u2068Debian 13\u2069\u201D"), std::string::npos) << notice;

            // The whole folder at once, as a person copies it.
            ASSERT_EQ(copyByHand(original, wholeCopy), 0);
            seenAsACopy(app, wholeCopy, 2, 3);
        }
        const auto copied = qm::VMBundle(shortName).readConfig();
        {
            SessionTesting::RunningSession app;
            ASSERT_TRUE(app.waitForItem(shortName));
            EXPECT_TRUE(keptWhole(app));
            EXPECT_EQ(app.itemAt(shortName)->id(), copied.id);
            // What the launch's reading of the library says shows by the time it has listed it.
            EXPECT_EQ(copyNotices(answers).size(), 2) << "told again at the next launch";
            EXPECT_FALSE(copyNoticeShows());
        }

        // Copied while the application is closed, just before it opens, under a name listed first.
        const auto listedFirst = library / "C.quillmoor";
        ASSERT_EQ(copyByHand(original, listedFirst), 0);
        {
            SessionTesting::RunningSession app;
            seenAsACopy(app, listedFirst, 3, 4);
        }
        {
            SessionTesting::RunningSession app;
            ASSERT_TRUE(app.waitForItem(listedFirst));
            EXPECT_TRUE(keptWhole(app));
            EXPECT_EQ(copyNotices(answers).size(), 3) << "told again at the next launch";
            EXPECT_FALSE(copyNoticeShows());
        }
    }

}
}
