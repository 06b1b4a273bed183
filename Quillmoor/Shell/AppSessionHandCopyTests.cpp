#include "Platform/Core/FileIO.h"
#include "Platform/Testing/OwnMounts.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Text/Text.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/Bundles/ListedIdentities.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/CloudInitSettings.h"
#include "QuillmoorKit/Provisioning/LinuxAccount.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // The test's home in `folder`, where the programs it starts (the real tool) find its session;
    // false where the preferences were opened outside it.
    bool toolReachesIn(const qm::TemporaryFolder& folder)
    {
        const auto home = folder.path() / "home";
        SessionTesting::startProgramsIn(home);
        return SessionTesting::usePrivateHome(home);
    }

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

    // The copy at `copy` has an identity of its own, listed under it, and `name`.
    bool listedAs(const SessionTesting::RunningSession& app, const fs::path& copy, const qm::UUID& shared,
        const std::string& name)
    {
        auto item = app.itemAt(copy);
        return listedUnderItsOwnIdentity(app, copy, shared) && item->name() == name
            && qm::VMBundle(copy).readConfig().name() == name;
    }

    // The host name the seed gives the guest, as its meta-data says it.
    std::string seedHostname(const fs::path& bundle)
    {
        for (auto& file :
            qm::CloudInitSeed::readFiles(seedOf(bundle)).value_or(std::vector<qm::ISO9660Writer::File> {}))
            if (file.name == "meta-data")
                if (auto at = file.contents.find("local-hostname: "); at != std::string::npos)
                    return file.contents.substr(at + 16, file.contents.find('\n', at) - at - 16);
        return {};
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

            // The whole folder at once, as a person copies it, with the original's window in front:
            // the notice is about the library, and goes on its window.
            app.model().windows().show(app.itemAt(original));
            auto* windows = dynamic_cast<QtVMWindowManager*>(&app.model().windows());
            ASSERT_TRUE(windows);
            QPointer<VMWindowController> front = windows->window(made.id);
            ASSERT_TRUE(front);
            front->activateWindow();
            QApplication::setActiveWindow(front);
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return QApplication::activeWindow() == front; }, 10s));
            answers.grabAs = QStringLiteral("HandCopyIsACopyWithAVMWindowInFront");
            ASSERT_EQ(copyByHand(original, wholeCopy), 0);
            seenAsACopy(app, wholeCopy, 2, 3);
            answers.grabAs = QStringLiteral("HandCopyIsACopy");
            EXPECT_EQ(answers.owners.back(), app.delegate.libraryWindow())
                << "over “" << (answers.owners.back() ? answers.owners.back()->windowTitle().toStdString() : "") << "”";
            front->close();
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

    // A VM on another volume, listed; copied by hand into the library, that volume away at the next
    // launch and the library's used; the volume back: at each launch after, the library's VM keeps its
    // identity, card, seed, name and saved state, and the one on the volume is the copy.
    TEST(AppSessionHandCopy, TheVMUsedLastKeepsItsIdentityWhenTheOneItWasCopiedFromComesBack)
    {
        if (!qm::OwnMounts::entered())
            return;
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        const auto library = SessionTesting::libraryFolder();
        qm::OwnMounts::RemovableVolume volume(folder.path() / "Disk store", folder.path() / "Disk");
        ASSERT_TRUE(volume.attached);
        const auto outside = volume.path / "X.quillmoor";
        const auto made = makeSeededVM(outside, "X");
        qm::AppPreferences::setExternalBundles(qm::Preferences::standard(), { outside });
        auto listed = [](const fs::path& bundle) {
            return qm::ListedIdentities::load(qm::ListedIdentities::defaultURL()).count(bundle.string()) > 0;
        };
        SessionTesting::AlertAnswers answers("OK");
        {
            SessionTesting::RunningSession app;
            ASSERT_TRUE(app.waitForItem(outside));
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return listed(outside); }, 10s));
        }
        const auto copy = library / "X.quillmoor";
        ASSERT_EQ(copyByHand(outside, copy), 0);
        volume.detach();
        {
            SessionTesting::RunningSession app;
            ASSERT_TRUE(app.waitForItem(copy));
            EXPECT_EQ(app.itemAt(copy)->id(), made.id);
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return listed(copy) && !listed(outside); }, 10s))
                << qm::FileIO::read(qm::ListedIdentities::defaultURL());
        }
        // Used, its state saved.
        qm::VMBundle used(copy);
        qm::FileIO::writeAtomically(used.savedState(), "saved machine");
        used.writeSavedStateInfo(
            { std::chrono::system_clock::now(), made.hardwareFingerprint(), "15.0", std::nullopt });
        const auto settings = qm::FileIO::read(used.config());
        const auto seed = seedOf(copy);
        ASSERT_TRUE(volume.attach());
        for (int launch = 0; launch < 2; ++launch) {
            SCOPED_TRACE(launch == 0 ? "the launch with the volume back" : "the launch after");
            SessionTesting::RunningSession app;
            ASSERT_TRUE(app.waitForItem(copy));
            EXPECT_TRUE(
                tarnwell::runEventsUntil([&] { return listedUnderItsOwnIdentity(app, outside, made.id); }, 30s));
            EXPECT_EQ(app.itemAt(copy)->id(), made.id);
            EXPECT_EQ(app.itemAt(copy)->name(), "X");
            EXPECT_EQ(qm::FileIO::read(used.config()), settings) << "the library's VM's settings were rewritten";
            EXPECT_TRUE(seedOf(copy) == seed) << "the library's VM's seed was rewritten";
            EXPECT_TRUE(used.hasSavedState()) << "its saved state was discarded";
            EXPECT_NE(qm::VMBundle(outside).readConfig().network.macAddress, made.network.macAddress);
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return copyNotices(answers).size() == 1; }, 10s))
                << answers.details.join("\n---\n").toStdString();
            EXPECT_TRUE(
                copyNotices(answers).front().startsWith(QString::fromUtf8("\u201C\u2068X 2\u2069\u201D Is a Copy\n")))
                << copyNotices(answers).front().toStdString();
        }
    }

#if defined(QUILLMOOR_TOOL_PATH)
    // Copied by hand, and the copy copied again: each copy is listed under a name of its own, its
    // folder's, which the notice says and its seed gives its guest as host name; the real tool
    // finds each VM by its name, the original's no longer two VMs'.
    TEST(AppSessionHandCopy, EachCopyHasANameOfItsOwnThatTheToolFinds)
    {
        qm::TemporaryFolder folder;
        if (!toolReachesIn(folder))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        const auto library = SessionTesting::libraryFolder();
        const auto original = library / "Debian 13.quillmoor";
        const auto made = makeSeededVM(original, "Debian 13");
        const auto seed = seedOf(original);
        SessionTesting::AlertAnswers answers("OK");
        SessionTesting::RunningSession app(true);
        ASSERT_TRUE(app.waitForItem(original));

        const auto copy = library / "D.quillmoor";
        ASSERT_EQ(copyByHand(original, copy), 0);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return listedAs(app, copy, made.id, "D"); }, 30s))
            << (app.itemAt(copy) ? app.itemAt(copy)->name() : "not listed");
        const auto copied = qm::VMBundle(copy).readConfig();
        const auto copyOfCopy = library / "D (copy).quillmoor";
        ASSERT_EQ(copyByHand(copy, copyOfCopy), 0);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return listedAs(app, copyOfCopy, copied.id, "D (copy)"); }, 30s))
            << (app.itemAt(copyOfCopy) ? app.itemAt(copyOfCopy)->name() : "not listed");

        EXPECT_EQ(app.itemAt(original)->name(), "Debian 13");
        EXPECT_EQ(app.itemAt(copy)->name(), "D");
        EXPECT_EQ(app.model().itemList().size(), 3u);
        EXPECT_TRUE(seedOf(original) == seed) << "the original's seed was rewritten";
        EXPECT_EQ(seedHostname(copy), qm::CloudInitSeed::yamlQuoted(qm::LinuxAccount::hostname("D")));
        EXPECT_EQ(seedHostname(copyOfCopy), qm::CloudInitSeed::yamlQuoted(qm::LinuxAccount::hostname("D (copy)")));
        EXPECT_NE(seedHostname(copy), seedHostname(original));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return copyNotices(answers).size() == 2; }, 10s))
            << answers.details.join("\n---\n").toStdString();
        EXPECT_TRUE(copyNotices(answers)[0].startsWith(QString::fromUtf8("\u201C\u2068D\u2069\u201D Is a Copy\n")));
        EXPECT_TRUE(
            copyNotices(answers)[1].startsWith(QString::fromUtf8("\u201C\u2068D (copy)\u2069\u201D Is a Copy\n")));

        for (const auto* name : { "Debian 13", "D", "D (copy)" }) {
            auto status = SessionTesting::runTool({ "status", name });
            EXPECT_EQ(status.status, 0) << name << ": " << status.output;
            EXPECT_NE(status.output.find(name), std::string::npos) << status.output;
        }
    }

    // A folder copied by hand carries the original's snapshots along: restoring one in the copy
    // through the real tool brings back the original's disk, but the copy keeps its own id, card and
    // seed, so the two guests never run with one card.
    TEST(AppSessionHandCopy, ASnapshotTheCopyCarriedKeepsTheCopysCardWhenRestored)
    {
        qm::TemporaryFolder folder;
        if (!toolReachesIn(folder))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        const auto library = SessionTesting::libraryFolder();
        const auto original = library / "A1.quillmoor";
        const auto made = makeSeededVM(original, "A1");
        SessionTesting::AlertAnswers answers("OK");
        SessionTesting::RunningSession app(true);
        ASSERT_TRUE(app.waitForItem(original));
        auto taken = SessionTesting::runTool({ "snapshot", "create", "A1", "pre" });
        ASSERT_EQ(taken.status, 0) << taken.output;

        const auto copy = library / "Acopy.quillmoor";
        ASSERT_EQ(copyByHand(original, copy), 0);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return listedAs(app, copy, made.id, "Acopy"); }, 30s));
        const auto own = qm::VMBundle(copy).readConfig();
        const auto seed = seedOf(copy);
        ASSERT_NE(own.network.macAddress, made.network.macAddress);
        ASSERT_EQ(qm::CloudInitSeed::card(seed), qm::Text::lowercased(own.network.macAddress));

        auto restored = SessionTesting::runTool({ "snapshot", "restore", "Acopy", "pre" });
        ASSERT_EQ(restored.status, 0) << restored.output;
        auto now = qm::VMBundle(copy).readConfig();
        EXPECT_EQ(now.id, own.id);
        EXPECT_EQ(now.network.macAddress, own.network.macAddress);
        EXPECT_FALSE(now.hasBootedSeed()) << "the original's disk hasn't booted the copy's seed";
        EXPECT_TRUE(seedOf(copy) == seed) << "the copy's seed was rewritten";
        EXPECT_EQ(app.itemAt(copy)->id(), own.id);
        EXPECT_EQ(qm::VMBundle(original).readConfig().network.macAddress, made.network.macAddress);
        auto status = SessionTesting::runTool({ "status", "Acopy" });
        EXPECT_EQ(status.status, 0) << status.output;
    }
#endif

    // The library set to another folder while Quillmoor was closed, the VM copied by hand where it
    // was, then the library set back in Settings: the VM the library listed before keeps its
    // identity, card and seed, and the copy gets its own, at once and at the next launch.
    TEST(AppSessionHandCopy, TheLibrarySetElsewhereAndBackKeepsTheVMItListed)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        const auto library = SessionTesting::libraryFolder();
        const auto other = folder.path() / "Other VMs";
        const auto original = library / "Debian 13.quillmoor";
        const auto made = makeSeededVM(original, "Debian 13");
        const auto seed = seedOf(original);
        auto keptWhole = [&](const SessionTesting::RunningSession& app) -> ::testing::AssertionResult {
            auto config = qm::VMBundle(original).readConfig();
            if (config.id != made.id || config.network.macAddress != made.network.macAddress)
                return ::testing::AssertionFailure()
                    << "the original's identity became " << config.id.text() << ", " << config.network.macAddress;
            if (seedOf(original) != seed)
                return ::testing::AssertionFailure() << "the original's seed was rewritten";
            auto item = app.itemAt(original);
            if (!item || item->id() != made.id)
                return ::testing::AssertionFailure() << "the original isn't listed under its identity";
            return ::testing::AssertionSuccess();
        };
        SessionTesting::AlertAnswers answers("OK");
        {
            SessionTesting::RunningSession app;
            ASSERT_TRUE(app.waitForItem(original));
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] { return qm::ListedIdentities::load(qm::ListedIdentities::defaultURL()).size() == 1; }, 10s));
        }
        std::filesystem::create_directories(other);
        qm::AppPreferences::setLibraryPath(qm::Preferences::standard(), other);
        const auto copy = library / "D.quillmoor";
        {
            SessionTesting::RunningSession app;
            EXPECT_TRUE(app.model().itemList().empty());
            ASSERT_EQ(copyByHand(original, copy), 0);
            // As Settings' Change… does.
            app.model().setLibraryRoot(library);
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return listedAs(app, copy, made.id, "D"); }, 30s));
            EXPECT_TRUE(keptWhole(app));
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return copyNotices(answers).size() == 1; }, 10s))
                << answers.details.join("\n---\n").toStdString();
        }
        const auto copied = qm::VMBundle(copy).readConfig();
        {
            SessionTesting::RunningSession app;
            ASSERT_TRUE(app.waitForItem(original));
            EXPECT_TRUE(keptWhole(app));
            EXPECT_EQ(app.itemAt(copy)->id(), copied.id);
            EXPECT_EQ(copyNotices(answers).size(), 1) << answers.details.join("\n---\n").toStdString();
        }
    }

}
}
