#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/DeletionNoticeView.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    qm::VMBundle makeBundle(const std::string& name)
    {
        qm::VMSpec spec { name, qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 16 };
        return qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }),
            SessionTesting::libraryFolder() / (name + ".quillmoor"));
    }

    // The application as main() builds it, its library loaded and its window up.
    struct NoticeSession {
        AppDelegate delegate;
        AppSession session { delegate, true };

        explicit NoticeSession(size_t items)
        {
            session.showLibrary();
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] { return model().ready.isDone() && model().itemList().size() == items; }, 30s));
        }
        ~NoticeSession()
        {
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return model().runningTasks() == 0; }, 10s));
        }
        qm::AppModel& model() const { return session.model(); }
        std::shared_ptr<qm::VMItem> item(const std::string& name) const
        {
            for (const auto& item : model().itemList())
                if (item->name() == name)
                    return item;
            return nullptr;
        }
    };

    TEST(AppSessionNotices, EachDeletionShowsItsNoticeAndTellsAssistiveTechnologies)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        makeBundle("Gone");
        makeBundle("Trashed");
        NoticeSession app(2);
        auto* library = app.delegate.libraryWindow();
        ASSERT_NE(library, nullptr);
        auto* notice = library->deletionNotice();
        ASSERT_NE(notice, nullptr);
        EXPECT_FALSE(notice->isVisible());

        app.model().deletion().requestDelete(app.item("Gone"));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return notice->isVisible(); }, 30s));
        auto first = notice->text();
        EXPECT_TRUE(first.startsWith("Deleted \u2014 freed")) << first.toStdString();
        EXPECT_FALSE(notice->offersReveal());
        EXPECT_EQ(notice->status()->accessibleName(), first);
        // It floats inside the middle column, whole.
        EXPECT_TRUE(notice->parentWidget()->rect().contains(notice->geometry()));

        auto trashed = app.item("Trashed");
        auto& deletion = app.model().deletion();
        app.model().spawn([](qm::VMDeletion& deletion, std::shared_ptr<qm::VMItem> item) -> qm::Task<> {
            auto planning = deletion.removalPlan(item);
            auto plan = co_await planning;
            auto removing = deletion.removeAndReport(item, plan, { qm::VMRemovalMode::trash, false });
            co_await removing;
        }(deletion, trashed));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return notice->text() != first; }, 30s));
        EXPECT_TRUE(notice->text().startsWith("Moved to Trash")) << notice->text().toStdString();
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(notice->offersReveal());
        EXPECT_EQ(notice->status()->accessibleName(), notice->text());
    }

    // A link that changes a VM asks first, naming the VM and the action, and runs only after a yes.
    TEST(AppSessionNotices, ALinkRunsItsCommandOnlyAfterTheUserSaysYes)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        makeBundle("Box");
        NoticeSession app(1);
        startControl(app.delegate);
        // Pausing a stopped VM fails in the dispatcher, so its answer shows that the command ran.
        const QString failed = "Quillmoor Link\nOnly a running VM can be paused.";
        {
            SessionTesting::AlertAnswers answer("Cancel");
            app.delegate.openURLs({ "quillmoor://pause?name=Box" });
            tarnwell::runEventsUntil([] { return false; }, 500ms);
            ASSERT_EQ(answer.details.size(), 1) << answer.details.join(" | ").toStdString();
            EXPECT_TRUE(answer.details[0].startsWith("Pause")) << answer.details[0].toStdString();
            EXPECT_TRUE(answer.details[0].contains("Box"));
            EXPECT_TRUE(answer.details[0].endsWith("Requested by a link."));
        }
        {
            SessionTesting::AlertAnswers answer("Pause");
            app.delegate.openURLs({ "quillmoor://pause?name=Box" });
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return answer.details.size() >= 2; }, 10s))
                << answer.details.join(" | ").toStdString();
            EXPECT_TRUE(answer.details[0].startsWith("Pause"));
            EXPECT_EQ(answer.details[1], failed);
        }
        Q_EMIT app.delegate.willTerminate();
    }

}
}
