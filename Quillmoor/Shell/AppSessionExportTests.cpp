#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/DeletionNoticeView.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"
#include "QuillmoorKit/Storage/TrashLedger.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    std::string diskText(const qm::VMBundle& bundle)
    {
        return qm::FileIO::read(bundle.disk(), 64);
    }

    // A VM with a snapshot, exported with "Delete … after exporting" ticked: the panel says the
    // snapshots stay out of the archive, and the VM goes to the Trash with its ledger record, so
    // that, put back from there, its snapshot still restores.
    TEST(AppSessionExport, ADeleteAfterExportingKeepsTheSnapshotsInTheTrash)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::useGrabAppearance();
        qm::VMSpec spec { "Snapped", qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 1 };
        auto bundle
            = qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }),
                SessionTesting::libraryFolder() / "Snapped.quillmoor");
        std::ofstream(bundle.disk(), std::ios::binary | std::ios::trunc) << "as it was";

        SessionTesting::RunningSession app;
        auto& model = app.model();
        auto item = app.waitForItem(bundle.url());
        ASSERT_TRUE(item);
        // A volume that can't share blocks asks first.
        auto copies = std::make_unique<SessionTesting::AlertAnswers>(QStringLiteral("Continue"));
        model.takeSnapshot(item, "Before Export");
        auto snapshots = [&] { return qm::SnapshotStore { bundle, qm::FileCloner {} }.list(); };
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return snapshots().size() == 1 && !model.activity().isBusy(item->id()); }, 30s));
        copies.reset();
        std::ofstream(bundle.disk(), std::ios::binary | std::ios::trunc) << "changed since";

        // The person reads the panel, ticks the box and exports.
        auto archive = folder.path() / "Snapped.quillmoorarchive";
        QString message;
        QTimer panel;
        panel.setInterval(20);
        QObject::connect(&panel, &QTimer::timeout, [&] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (!dialog || !dialog->isVisible())
                    continue;
                auto* note = dialog->findChild<QLabel*>(QStringLiteral("panelMessage"));
                auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("panelCheckbox"));
                if (!note || !box)
                    continue;
                message = note->text();
                SessionTesting::keepGrab(*dialog, QStringLiteral("export-panel-snapshots"));
                box->setChecked(true);
                dialog->selectFile(QString::fromStdString(archive.string()));
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }
        });
        panel.start();
        auto* library = app.delegate.libraryWindow();
        ASSERT_TRUE(library);
        ASSERT_TRUE(SessionTesting::triggerContextAction(*library, item, QString::fromUtf8("Export\u2026")));
        EXPECT_EQ(message.toStdString(),
            "The snapshots aren't included; deleting the VM after exporting moves it to the Trash.");

        auto& deletion = model.deletion();
        auto trashed = [&] {
            std::optional<qm::TrashedVM> found;
            deletion.trashLedgerQueue().sync([&] {
                for (auto& entry : qm::TrashLedger::load(deletion.environment.ledgerURL).entries)
                    if (entry.originalPath == bundle.url().string())
                        found = entry;
            });
            return found;
        };
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return !fs::exists(bundle.url()) && !app.itemAt(bundle.url()) && trashed(); }, 60s));
        EXPECT_TRUE(fs::exists(archive));
        auto entry = *trashed();
        EXPECT_EQ(entry.name, "Snapped");
        EXPECT_TRUE(fs::exists(entry.trashURL / "Snapshots"));

        // Put back from the Trash, as the file manager does: the snapshot is still there and restores.
        fs::rename(entry.trashURL, bundle.url());
        auto back = app.waitForItem(bundle.url());
        ASSERT_TRUE(back);
        ASSERT_EQ(snapshots().size(), 1u);
        EXPECT_EQ(diskText(bundle), "changed since");
        SessionTesting::AlertAnswers answers(QStringLiteral("Continue"));
        answers.byText[QString::fromUtf8("Restore \u201C\u2068Before Export\u2069\u201D?")] = QStringLiteral("Restore");
        model.restoreSnapshot(snapshots().front(), back);
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return diskText(bundle) == "as it was" && !model.activity().isBusy(back->id()); }, 30s))
            << diskText(bundle);
    }

    // An export asked for in the library window, which the person then closes, the application
    // staying in the tray: the export's notice lives in that window, so where the window is closed
    // when it ends an alert says where the archive went; with the window open, only its notice does.
    TEST(AppSessionExport, AnExportThatEndsWithTheLibraryClosedIsSaid)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::useGrabAppearance();
        // As main() has it, on a desktop with a tray: the last window closed leaves it running.
        QApplication::setQuitOnLastWindowClosed(false);
        StatusMenuController::trayAvailable = [] { return true; };
        qm::VMSpec spec { "Carried", qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 1 };
        auto bundle
            = qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }),
                SessionTesting::libraryFolder() / "Carried.quillmoor");

        SessionTesting::RunningSession app;
        app.session->startServices();
        ASSERT_TRUE(app.session->statusMenu().isVisible());
        auto item = app.waitForItem(bundle.url());
        ASSERT_TRUE(item);
        auto* library = app.delegate.libraryWindow();
        ASSERT_TRUE(library && library->deletionNotice());
        for (bool closed : { true, false }) {
            SCOPED_TRACE(closed ? "closed" : "open");
            auto archive = folder.path() / (closed ? "Closed" : "Open") / "Carried.quillmoorarchive";
            fs::create_directories(archive.parent_path());
            auto panel = std::make_unique<SessionTesting::SavePanelAnswer>(archive);
            SessionTesting::AlertAnswers alerts(QStringLiteral("OK"));
            alerts.grabAs = QStringLiteral("ExportedWithTheLibraryClosed");
            ASSERT_TRUE(SessionTesting::triggerContextAction(*library, item, QString::fromUtf8("Export\u2026")));
            panel.reset();
            // The export's end waits for this thread's events: the window is closed before it.
            ASSERT_TRUE(app.model().activity().isBusy(item->id()));
            if (closed)
                library->close();
            ASSERT_TRUE(tarnwell::runEventsUntil(
                [&] { return !app.model().activity().isBusy(item->id()) && app.model().runningTasks() == 0; }, 60s));
            EXPECT_TRUE(fs::exists(archive));
            if (closed) {
                EXPECT_EQ(alerts.details,
                    QStringList {
                        QString::fromUtf8("Exported \u201C\u2068Carried\u2069\u201D\nThe archive is at \u201C")
                        + QString::fromStdString(archive.string()) + QString::fromUtf8("\u201D.") });
                app.session->showLibrary();
            } else {
                EXPECT_TRUE(alerts.details.isEmpty()) << alerts.details.join(" | ").toStdString();
                EXPECT_TRUE(library->deletionNotice()->isVisible());
                EXPECT_EQ(library->deletionNotice()->text().toStdString(),
                    "Exported \u201C\u2068Carried\u2069\u201D to " + archive.string() + ".");
            }
        }
        StatusMenuController::trayAvailable = nullptr;
    }

}
}
