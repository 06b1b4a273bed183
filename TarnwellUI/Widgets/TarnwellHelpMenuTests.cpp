/*
 * Checks the help links from the slug and the site root up to the finished menu. The link tests
 * pass in a fixed root or preferences held in memory, so they don't depend on the machine's
 * settings. The menu tests use the shared identity in TarnwellApp, which they configure first, and
 * need the test application before they make a menu. OpenedPages stands in for the browser and
 * records what would have been opened.
 */
#include "Platform/Core/Preferences.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Widgets/TarnwellHelpLinks.h"
#include "TarnwellUI/Widgets/TarnwellHelpMenu.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace tarnwell {

// Takes the pages the desktop is asked to open, so that no browser starts.
class OpenedPages : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its name, so take() has to stay a slot with this spelling and a QUrl
    // parameter.
    OpenedPages()
    {
        for (auto scheme : { "https", "http" })
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "take");
    }
    // The handlers are global to the process and would otherwise still point at this object after
    // its end.
    ~OpenedPages() override
    {
        for (auto scheme : { "https", "http" })
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // In the order of opening, repeats included.
    QList<QUrl> pages;

public Q_SLOTS:
    void take(const QUrl& url) { pages << url; }
};

namespace {

    const QString root = QStringLiteral("https://maker.example/");

    TEST(TarnwellHelpLinks, SixLinksInOrderWithOneSectionBeforeTheWebSite)
    {
        struct Row {
            const char* title;
            const char* shortTitle;
            const char* url;
            bool startsSection;
        };
        const Row rows[] = {
            { "Quillmoor Documentation", "Docs", "https://maker.example/docs/quillmoor", false },
            { "Quillmoor Guides", "Guides", "https://maker.example/guides#quillmoor", false },
            { "Contact Support", "Support", "https://maker.example/support", false },
            { "Tarnwell Website", "Website", "https://maker.example/", true },
            { "Terms of Use", "Terms", "https://maker.example/terms", false },
            { "Privacy Policy", "Privacy", "https://maker.example/privacy", false },
        };
        auto links = TarnwellHelpLinks::build(QStringLiteral("quillmoor"), QStringLiteral("Quillmoor"), root);
        // An assertion and not an expectation: with a different count the loop below could read
        // past the end of the rows.
        ASSERT_EQ(links.size(), std::size(rows));
        for (size_t i = 0; i < links.size(); ++i) {
            EXPECT_EQ(links[i].title, QString::fromUtf8(rows[i].title)) << i;
            EXPECT_EQ(links[i].shortTitle, QString::fromUtf8(rows[i].shortTitle)) << i;
            EXPECT_EQ(links[i].url.toString(), QString::fromUtf8(rows[i].url)) << i;
            EXPECT_EQ(links[i].startsSection, rows[i].startsSection) << i;
        }
    }

    // Runs each identifier through the three links that contain a slug. "!!! ..." has no letter or
    // number left, so it shows the fallback "tarnwell" in a full address.
    TEST(TarnwellLinks, PerApplicationLinksFollowTheSlug)
    {
        struct Case {
            const char* appID;
            const char* docs;
            const char* guides;
            const char* apps;
        };
        const Case cases[] = {
            { "quillmoor", "https://maker.example/docs/quillmoor", "https://maker.example/guides#quillmoor",
                "https://maker.example/apps/quillmoor" },
            { "My App 2", "https://maker.example/docs/myapp2", "https://maker.example/guides#myapp2",
                "https://maker.example/apps/myapp2" },
            { "!!! ...", "https://maker.example/docs/tarnwell", "https://maker.example/guides#tarnwell",
                "https://maker.example/apps/tarnwell" },
            { "Café", "https://maker.example/docs/caf%C3%A9", "https://maker.example/guides#caf%C3%A9",
                "https://maker.example/apps/caf%C3%A9" },
        };
        for (auto& c : cases) {
            auto id = QString::fromUtf8(c.appID);
            const std::pair<QUrl, const char*> links[] = { { TarnwellLinks::docs(id, root), c.docs },
                { TarnwellLinks::guides(id, root), c.guides }, { TarnwellLinks::apps(id, root), c.apps } };
            for (auto& [url, expected] : links) {
                EXPECT_TRUE(url.isValid()) << c.appID;
                // Compared in encoded form, where the é of "Café" appears as its two UTF-8 bytes,
                // %C3%A9; a decoded string would hide how the address is sent.
                EXPECT_EQ(QString::fromLatin1(url.toEncoded()), QString::fromUtf8(expected)) << c.appID;
            }
        }
    }

    // The cases look at what a walk over single UTF-16 units would get wrong, and at number
    // characters beyond the digits: ½ and the Roman numeral stay, while the underscore, the
    // no-break space and the dash go.
    TEST(TarnwellLinks, SlugsJudgeWholeCharactersOfAnyScript)
    {
        const std::pair<const char*, const char*> cases[] = {
            { "Cafe\u0301", "cafe\u0301" }, // a letter with its combining accent stays whole
            { "\U00010400pp", "\U00010428pp" }, // a letter outside the basic plane, lower-cased
            { "Ωmega_½", "ωmega½" },
            { "app\u2163", "app\u2173" }, // a Roman numeral is a number
            { "a\u00A0b\u2014c", "abc" },
        };
        for (auto [id, slug] : cases)
            EXPECT_EQ(TarnwellLinks::slug(QString::fromUtf8(id)), QString::fromUtf8(slug)) << id;
    }

    // The accepted cases show the slash being added and the surrounding spaces removed with the
    // path kept. The refused ones each fail one check: a scheme other than https, or an https
    // address with no host.
    TEST(TarnwellLinks, TheSiteRootIsAnHttpsSettingEndingInASlash)
    {
        const std::pair<const char*, const char*> cases[] = {
            { "", "https://tarnwell.app/" },
            { "https://maker.example", "https://maker.example/" },
            { "  https://maker.example/kit/ ", "https://maker.example/kit/" },
            { "http://maker.example/", "https://tarnwell.app/" },
            { "file:///etc/", "https://tarnwell.app/" },
            { "javascript:alert(1)//", "https://tarnwell.app/" },
            { "https:///nohost/", "https://tarnwell.app/" },
        };
        for (auto [setting, expected] : cases) {
            // Fresh preferences for each case, so no setting carries over from the one before.
            qm::MemoryPreferences preferences;
            preferences.setValue(TarnwellLinks::siteRootSetting, setting);
            EXPECT_EQ(TarnwellLinks::siteRoot(preferences), QString::fromUtf8(expected)) << setting;
        }
        // A key that was never stored has to lead to the default root as well.
        qm::MemoryPreferences unset;
        EXPECT_EQ(TarnwellLinks::siteRoot(unset), QString::fromLatin1(TarnwellLinks::defaultSiteRoot));
    }

    // Reduces a menu to its titles with "-" for a separator, so one comparison covers both the
    // order and the place of the separator.
    QStringList titles(QMenu* menu)
    {
        QStringList titles;
        for (auto* action : menu->actions())
            titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return titles;
    }

    // Two menus made under one identity must look the same yet share no action, or changing or
    // deleting one would affect the other.
    TEST(TarnwellHelpMenu, MakesAnIndependentTitledMenuOfTheConfiguredApplication)
    {
        testApplication();
        TarnwellApp::configure(QStringLiteral("quillmoor"), QStringLiteral("Quillmoor"));
        // Made without a parent, so the test owns the menus.
        std::unique_ptr<QMenu> first(TarnwellHelpMenu::makeMenuItem(QStringLiteral("Help")));
        std::unique_ptr<QMenu> second(TarnwellHelpMenu::makeMenuItem(QStringLiteral("Help")));
        EXPECT_EQ(first->title(), QStringLiteral("Help"));
        EXPECT_TRUE(first->menuAction()->shortcut().isEmpty());
        EXPECT_EQ(titles(first.get()),
            (QStringList { "Quillmoor Documentation", "Quillmoor Guides", "Contact Support", "-", "Tarnwell Website",
                "Terms of Use", "Privacy Policy" }));
        EXPECT_EQ(titles(second.get()), titles(first.get()));
        for (auto* action : first->actions()) {
            EXPECT_TRUE(action->shortcut().isEmpty());
            EXPECT_FALSE(second->actions().contains(action));
        }
        // docs() uses the configured site root here, as makeMenuItem() does, so the check holds
        // whatever root is set.
        EXPECT_EQ(first->actions()[0]->data().toUrl(), TarnwellLinks::docs(QStringLiteral("quillmoor")));

        // A later identity shows in menus made after it, not in those already made.
        TarnwellApp::configure(QStringLiteral("Other App"), QStringLiteral("Other"));
        // "Other App" gives the slug "otherapp" in the address, while the title uses the separate
        // name "Other".
        std::unique_ptr<QMenu> later(TarnwellHelpMenu::makeMenuItem(QStringLiteral("Help")));
        EXPECT_EQ(later->actions()[0]->text(), QStringLiteral("Other Documentation"));
        EXPECT_EQ(later->actions()[0]->data().toUrl(), TarnwellLinks::docs(QStringLiteral("otherapp")));
        EXPECT_EQ(first->actions()[0]->text(), QStringLiteral("Quillmoor Documentation"));
        // The identity is static and outlives the test, so it is put back for whatever runs next
        // in the process.
        TarnwellApp::configure(QStringLiteral("quillmoor"), QStringLiteral("Quillmoor"));
    }

    TEST(TarnwellHelpMenu, ChoosingALinkOpensItsPageAndAnItemWithoutALinkOpensNothing)
    {
        testApplication();
        // Has to exist before an item is triggered, or the desktop would really be asked to open
        // the page.
        OpenedPages opened;
        TarnwellApp::configure(QStringLiteral("quillmoor"), QStringLiteral("Quillmoor"));
        std::unique_ptr<QMenu> menu(TarnwellHelpMenu::makeMenuItem(QStringLiteral("Help")));
        for (auto* action : menu->actions())
            if (action->text() == QStringLiteral("Contact Support"))
                action->trigger();
        // Exactly one page: triggering one item must not open the others, though all of them share
        // one opener.
        EXPECT_EQ(opened.pages, (QList<QUrl> { TarnwellLinks::support() }));

        // Three senders that must open nothing: an item with no data, an item whose address is a
        // string and not a QUrl, and no item at all. The count stays at the 1 from the menu.
        QAction bare(QStringLiteral("Nothing"));
        LinkOpener::shared().open(&bare);
        bare.setData(QStringLiteral("https://maker.example/support"));
        LinkOpener::shared().open(&bare);
        LinkOpener::shared().open(nullptr);
        EXPECT_EQ(opened.pages.size(), 1);
    }

}

}

#include "TarnwellHelpMenuTests.moc"
