// A new account on a system whose packages provide the engine: nothing to install by hand. The
// first start of an engine VM sets the engine up from the system's QEMU packages and runs, and
// Settings ▸ Advanced then says it is installed.
#include "Platform/Host/Host.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AdvancedSettingsSections.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/EngineInstallation/EngineAssembler.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>
#include <iostream>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;

    TEST(RealQEMUEngineSetUp, TheFirstStartOfAnEngineVMSetsTheEngineUpAndRuns)
    {
        if (auto missing = qm::RealQEMUTestEngine::missingPeer())
            GTEST_SKIP() << *missing;
        // The engine is checked for x86_64 further down too, so another host would fit neither the
        // VM nor that check.
        if (qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "the firmware VM here is an x86-64 one";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto& store = qm::EngineStore::shared();
        // The store is shared by the whole process. If something used it before the private home
        // was set, its root can lie elsewhere, and the test would then look at the wrong engine.
        if (store.root() != qm::QEMUEngineInstallation::defaultRoot())
            GTEST_SKIP() << "the engine store was made outside this test's home";
        ASSERT_EQ(store.status().kind, qm::EngineStore::Status::Kind::notInstalled);
        // An imported engine VM: made elsewhere, with an engine of its own that isn't this account's.
        auto elsewhere = qm::EngineAssembler::assemble(
            folder.path() / "elsewhere", std::nullopt, qm::EngineAssembler::Layout::debian());
        SessionTesting::createQEMUFirmwareVM(SessionTesting::libraryFolder(), elsewhere.root);
        // Assembling the other engine and creating the VM left this folder unmade, so an engine
        // found there later came from what follows.
        ASSERT_FALSE(fs::exists(store.root()));

        registerEngines();
        AppDelegate delegate;
        AppSession session(delegate, true);
        auto& model = session.model();
        delegate.launch();
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto item = model.itemList().front();
        // Only a note in the output: the test goes on without KVM.
        if (!fs::exists("/dev/kvm"))
            std::cerr << "No /dev/kvm: the firmware runs under TCG.\n";
        // An EXPECT, so a failed start still lets the store's state be reported below.
        EXPECT_TRUE(SessionTesting::startsAndRuns(model, item, std::chrono::seconds(90)));
        // This has to hold before installation() is dereferenced on the next lines.
        ASSERT_EQ(store.status().kind, qm::EngineStore::Status::Kind::installed);
        EXPECT_EQ(store.installation()->root, qm::QEMUEngineInstallation::defaultRoot());
        EXPECT_TRUE(qm::QEMUEngineInstallation::isComplete(qm::CPUArch::x86_64, *store.installation()));

        delegate.showSettings();
        EngineAboutSection* engine = nullptr;
        // Hidden settings windows are passed over. The pointer stays null if no visible one holds
        // the section, which the ASSERT after the loop catches.
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* settings = qobject_cast<SettingsWindow*>(widget); settings && settings->isVisible())
                engine = settings->findChild<EngineAboutSection*>();
        ASSERT_NE(engine, nullptr);
        // Only the beginning is compared, so whatever follows "QEMU " may differ between systems.
        EXPECT_TRUE(engine->label()->detail()->text().startsWith(QStringLiteral("Installed from the system's QEMU ")))
            << engine->label()->detail()->text().toStdString();
        // isHidden() tells that the button itself was hidden; a button merely inside a hidden
        // parent wouldn't pass.
        EXPECT_TRUE(engine->installButton()->isHidden());

        // Clean-up only: the completion ignores an error, and the wait's result isn't checked, so
        // a slow stop doesn't fail the test.
        item->runner()->forceStop([](std::exception_ptr) {});
        tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(30));
    }

}
}
