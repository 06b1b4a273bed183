#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Widgets/TarnwellHelpLinks.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <gtest/gtest.h>

namespace quillmoor {

// Takes the pages the desktop is asked to open, so that no browser starts.
class SessionOpenedPages : public QObject {
    Q_OBJECT
public:
    SessionOpenedPages() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "take"); }
    ~SessionOpenedPages() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> pages;

public Q_SLOTS:
    void take(const QUrl& url) { pages << url; }
};

namespace {

    QStringList titles(const QList<QAction*>& actions)
    {
        QStringList titles;
        for (auto* action : actions)
            titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return titles;
    }

    const QStringList helpLinks { "Quillmoor Documentation", "Quillmoor Guides", "Contact Support", "-",
        "Tarnwell Website", "Terms of Use", "Privacy Policy" };

    // The application as main() builds it: both menus list the maker's help links for the identity
    // that start-up configured, under the site root the settings name.
    TEST(AppSessionHelpMenus, BothMenusListTheHelpLinksAndOpenThem)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        qm::Preferences::standard().setValue(tarnwell::TarnwellLinks::siteRootSetting, "https://maker.example/");
        tarnwell::TarnwellApp::configure(QStringLiteral("stale"), QStringLiteral("Stale"));

        AppDelegate delegate;
        AppSession session(delegate, true);
        EXPECT_EQ(tarnwell::TarnwellApp::appID, QStringLiteral("quillmoor"));
        session.showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return session.model().ready.isDone(); }, std::chrono::seconds(30)));
        auto* library = delegate.libraryWindow();
        ASSERT_NE(library, nullptr);

        QMenu* help = nullptr;
        for (auto* action : library->menuBar()->actions())
            if (action->menu() && action->text().remove('&') == QStringLiteral("Help"))
                help = action->menu();
        ASSERT_NE(help, nullptr);
        auto mainTitles = titles(help->actions());
        auto report = mainTitles.indexOf(QStringLiteral("Report a Problem…"));
        ASSERT_GE(report, 0) << mainTitles.join(", ").toStdString();
        // After the standard items: a divider, the links, and the divider before About.
        EXPECT_EQ(
            mainTitles.mid(report + 1, helpLinks.size() + 2), QStringList { "-" } + helpLinks + QStringList { "-" })
            << mainTitles.join(", ").toStdString();

        auto& status = session.statusMenu();
        status.rebuildMenu();
        auto statusTitles = titles(status.menu()->actions());
        auto helpIndex = statusTitles.indexOf(QStringLiteral("Help"));
        ASSERT_GE(helpIndex, 1) << statusTitles.join(", ").toStdString();
        EXPECT_EQ(statusTitles[helpIndex - 1], QStringLiteral("Settings…"));
        EXPECT_EQ(statusTitles.value(helpIndex + 1), QStringLiteral("-"));
        EXPECT_EQ(statusTitles.value(helpIndex + 2), QStringLiteral("Quit Quillmoor"));
        auto* statusHelp = status.menu()->actions()[helpIndex]->menu();
        ASSERT_NE(statusHelp, nullptr);
        EXPECT_EQ(titles(statusHelp->actions()), helpLinks);

        SessionOpenedPages opened;
        for (auto* menu : { help, statusHelp })
            for (auto* action : menu->actions())
                if (action->text() == QStringLiteral("Contact Support"))
                    action->trigger();
        for (auto* action : statusHelp->actions())
            if (action->text() == QStringLiteral("Quillmoor Guides"))
                action->trigger();
        EXPECT_EQ(opened.pages,
            (QList<QUrl> { QUrl("https://maker.example/support"), QUrl("https://maker.example/support"),
                QUrl("https://maker.example/guides#quillmoor") }));
    }

}

}

#include "AppSessionHelpMenuTests.moc"
