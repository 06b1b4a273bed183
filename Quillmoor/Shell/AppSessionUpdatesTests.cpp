#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AboutWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "Quillmoor/Shell/UpdateWindows.h"
#include "QuillmoorKit/Updates/TarnwellUpdateFeed.h"
#include "QuillmoorKit/Updates/TarnwellUpdater.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Widgets/TarnwellAboutView.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    using namespace std::chrono_literals;

    QAction* helpEntry(QMenuBar* bar, const QString& title)
    {
        for (auto* top : bar->actions())
            if (top->menu() && top->text().remove('&') == QStringLiteral("Help")) {
                Q_EMIT top->menu()->aboutToShow();
                for (auto* action : top->menu()->actions())
                    if (action->text() == title)
                        return action;
            }
        return nullptr;
    }

    QMessageBox* visibleBox(const QString& title)
    {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->windowTitle() == title)
                return box;
        return nullptr;
    }

    const auto checkTitle = QStringLiteral("Check for Updates\u2026");

    // A home of its own and the shared updater, not yet started.
    struct AppSessionUpdates : ::testing::Test {
        qm::TemporaryFolder folder;
        std::shared_ptr<qm::TarnwellUpdater> updater;

        void SetUp() override
        {
            if (!SessionTesting::usePrivateHome(folder.path() / "home"))
                GTEST_SKIP() << "the preferences were opened outside this test's home";
            updater = qm::TarnwellUpdater::shared();
            if (updater->isRunning.get())
                GTEST_SKIP() << "the shared updater was started by an earlier test";
        }
    };

    // The application as main() builds it without an updates base and key.
    TEST_F(AppSessionUpdates, WithoutAFeedUpdatesSayWhyTheyAreOffAndAboutShowsTheKitsPanel)
    {
        {
            AppDelegate delegate;
            AppSession session(delegate, true);
            EXPECT_EQ(
                updater->disabledReason.get(), "No SUFeedURL in Info.plist and no feed URL passed to start(feedURL:).");
            QMenuBar bar;
            delegate.addMainMenu(&bar);
            auto* check = helpEntry(&bar, checkTitle);
            ASSERT_NE(check, nullptr);
            EXPECT_FALSE(check->isEnabled());

            // About: the kit's panel, with this build's version.
            helpEntry(&bar, QStringLiteral("About Quillmoor"))->trigger();
            AboutWindow* about = nullptr;
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<AboutWindow*>(widget); window && window->isVisible())
                    about = window;
            ASSERT_NE(about, nullptr);
            auto* panel = about->findChild<tarnwell::TarnwellAboutView*>();
            ASSERT_NE(panel, nullptr);
            EXPECT_TRUE(panel->versionLabel()->text().startsWith(QStringLiteral("Version ")));
            EXPECT_EQ(panel->width(), 340);
            about->close();
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return session.model().ready.isDone(); }, 30s));
        }
    }

    // The same with a base and a key: a pending update shows first in the status menu and leads to a check.
    TEST_F(AppSessionUpdates, WithAFeedAPendingUpdateShowsInTheStatusMenuAndLeadsToACheck)
    {
        auto& preferences = qm::Preferences::standard();
        preferences.setValue(qm::TarnwellUpdateFeed::baseURLSetting, "https://updates.invalid/updates/");
        preferences.setValue(qm::TarnwellUpdateFeed::publicKeySetting, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
        AppDelegate delegate;
        AppSession session(delegate, true);
        ASSERT_TRUE(updater->isRunning.get()) << updater->disabledReason.get().value_or("");
        QMenuBar bar;
        delegate.addMainMenu(&bar);
        EXPECT_TRUE(helpEntry(&bar, checkTitle)->isEnabled());

        // What a scheduled check leaves for an application without a dock icon.
        updater->pendingUpdateVersion.set("2.4");
        auto& status = session.statusMenu();
        status.rebuildMenu();
        auto actions = status.menu()->actions();
        ASSERT_GE(actions.size(), 2);
        EXPECT_EQ(actions[0]->text(), QStringLiteral("Update Available (2.4)\u2026"));
        EXPECT_TRUE(actions[1]->isSeparator());

        // Choosing it starts a check; the feed's host doesn't exist, so the check ends in an error.
        actions[0]->trigger();
        EXPECT_NE(visibleBox(QStringLiteral("Checking for Updates\u2026")), nullptr);
        ASSERT_TRUE(
            tarnwell::runEventsUntil([] { return visibleBox(QStringLiteral("Update Error")) != nullptr; }, 60s));
        auto* error = visibleBox(QStringLiteral("Update Error"));
        EXPECT_TRUE(error->text().startsWith(QStringLiteral("The update feed could not be read")))
            << error->text().toStdString();
        EXPECT_EQ(visibleBox(QStringLiteral("Checking for Updates\u2026")), nullptr);
        error->close();
        EXPECT_TRUE(updater->lastUpdateCheckDate.get() == std::nullopt);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return session.model().ready.isDone(); }, 30s));
    }

    // A feed's words are outside text: the update windows show them as the characters they are,
    // with no heading, picture or link of any scheme, under the style the application sets.
    TEST_F(AppSessionUpdates, AFeedsTextShowsAsTextInTheUpdateWindows)
    {
        // The application's look, as main() sets it at launch.
        AppDelegate delegate;
        delegate.launch();
        UpdateWindows windows("2.3");
        auto hooks = windows.hooks();
        qm::AppcastItem update;
        update.version = "9.9";
        update.shortVersionString = "<a href='file:///etc/passwd'>9.9</a><img src='/usr/share/pixmaps/x.png'>";
        update.link = "https://example.org/releases";
        struct Case {
            qm::UpdateCheckOutcome outcome;
            QString title;
            QString shows;
        };
        const Case cases[] = {
            { { qm::UpdateCheckOutcome::Kind::updateFound, update, {} },
                QStringLiteral("A new version of Quillmoor is available!"),
                QStringLiteral("<a href='file:///etc/passwd'>9.9</a>") },
            { { qm::UpdateCheckOutcome::Kind::failed, std::nullopt,
                  "The update feed could not be read: <h1>host</h1> <a href='smb://evil/'>here</a>" },
                QStringLiteral("Update Error"), QStringLiteral("<a href='smb://evil/'>here</a>") },
        };
        for (const auto& c : cases) {
            hooks.showOutcome(c.outcome, {});
            auto* box = visibleBox(c.title);
            ASSERT_NE(box, nullptr) << c.title.toStdString();
            bool shown = false;
            for (auto* label : box->findChildren<QLabel*>()) {
                EXPECT_NE(label->textFormat(), Qt::RichText) << label->text().toStdString();
                if (label->text().contains(c.shows)) {
                    EXPECT_EQ(label->textFormat(), Qt::PlainText);
                    shown = true;
                }
            }
            EXPECT_TRUE(shown) << c.title.toStdString();
            box->close();
        }
    }

}
}
