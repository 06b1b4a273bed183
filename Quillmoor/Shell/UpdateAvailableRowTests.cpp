#include "Quillmoor/Shell/UpdateAvailableRow.h"
#include "QuillmoorKit/Updates/TarnwellUpdateFeed.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    // An engine that can't start a new check and counts the checks it is asked for.
    struct CountingEngine final : qm::UpdateEngine {
        std::vector<std::string>* events;
        explicit CountingEngine(std::vector<std::string>* events)
            : events(events)
        {
        }
        void start() override { }
        bool automaticallyChecksForUpdates() const override { return false; }
        void setAutomaticallyChecksForUpdates(bool) override { }
        void checkForUpdates() override { events->push_back("check"); }
    };

    TEST(UpdateAvailableRow, ShowsAWaitingUpdateAndOpensBeforeEveryCheck)
    {
        tarnwell::testApplication();
        std::vector<std::string> events;
        auto updater = qm::TarnwellUpdater::make();
        qm::Json info { { qm::TarnwellUpdateFeed::publicKeyKey, "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY=" } };
        updater->start("https://updates.example/quillmoor/appcast.xml", info,
            [&](const std::string&, qm::UpdateEngine::UserDriverDelegate&) {
                return std::make_unique<CountingEngine>(&events);
            });
        ASSERT_TRUE(updater->isRunning.get()) << updater->disabledReason.get().value_or("");

        QWidget window;
        auto* row = new UpdateAvailableRow(
            updater, [&] { events.push_back("open"); }, &window);
        row->resize(320, 24);
        window.show();
        EXPECT_FALSE(row->isVisibleTo(&window)) << "nothing shows while no update waits";

        updater->pendingUpdateVersion.set("2.4");
        EXPECT_TRUE(row->isVisibleTo(&window));
        QCoreApplication::processEvents();
        EXPECT_EQ(row->text()->text(), QStringLiteral("Version 2.4 is available"));
        EXPECT_EQ(row->accessibleName(), QStringLiteral("Version 2.4 is available"));
        EXPECT_EQ(row->button()->text(), QStringLiteral("Update\u2026"));
        // The engine can't start a check, yet the waiting update is reached each time.
        EXPECT_FALSE(updater->canCheckForUpdates.get());
        row->button()->click();
        row->button()->click();
        EXPECT_EQ(events, (std::vector<std::string> { "open", "check", "open", "check" }));

        // Too narrow for the whole text: cut in the middle, the whole of it in the tooltip.
        updater->pendingUpdateVersion.set("2.4.1-a-very-long-prerelease-name-indeed");
        row->resize(240, 24);
        QCoreApplication::processEvents();
        EXPECT_TRUE(row->text()->text().startsWith(QStringLiteral("V"))) << row->text()->text().toStdString();
        EXPECT_TRUE(row->text()->text().contains(QChar(0x2026)));
        EXPECT_EQ(
            row->text()->toolTip(), QStringLiteral("Version 2.4.1-a-very-long-prerelease-name-indeed is available"));

        updater->pendingUpdateVersion.set(std::nullopt);
        EXPECT_FALSE(row->isVisibleTo(&window));
    }

}
}
