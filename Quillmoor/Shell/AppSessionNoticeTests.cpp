/*
 * Runs the whole application in a private home and checks what it says to the user: the notice
 * after a deletion, the question before a link's command, the alert about a closed control folder
 * and the delete prompt. Each test switches to its own home first, or skips, then writes its
 * bundles to disk before the session is built, so that loading the library finds them. From there
 * it acts on the delegate or the model and turns the event loop until the outcome shows or a time
 * limit passes. Whatever answers an alert has to be in place before the step that raises it.
 */
#include "Platform/Testing/AnotherUser.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/DeletionNoticeView.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // The name goes into both the config and the file name, so NoticeSession::item finds the VM by
    // the same word. Call it after usePrivateHome and before the session is built.
    qm::VMBundle makeBundle(const std::string& name)
    {
        qm::VMSpec spec { name, qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 16 };
        return qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }),
            SessionTesting::libraryFolder() / (name + ".quillmoor"));
    }

    // The application as main() builds it, its library loaded and its window up.
    struct NoticeSession {
        // Declared before the session, which is built from it: members are destroyed in reverse
        // order, so the delegate outlives the session that refers to it.
        AppDelegate delegate;
        AppSession session { delegate, true };

        // `items` is the exact number of bundles the test made, not a minimum. A constructor can't
        // use ASSERT_TRUE, which returns a value, so a load that times out is recorded as a
        // failure and the test goes on.
        explicit NoticeSession(size_t items)
        {
            session.showLibrary();
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] { return model().ready.isDone() && model().itemList().size() == items; }, 30s));
        }
        // The body runs before the members are destroyed, so tasks still running get up to ten
        // seconds to end while the model they work on exists.
        ~NoticeSession()
        {
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return model().runningTasks() == 0; }, 10s));
        }
        qm::AppModel& model() const { return session.model(); }
        // The first item of that name, or null when there is none; the delete prompt's test takes
        // null as the sign that the VM has left the library.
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
        // Kept because the notice is still up when the second deletion reports: only a change of
        // text, not of visibility, can show that the new notice has come.
        auto first = notice->text();
        // U+2068 and U+2069 isolate the name's writing direction from the sentence around it, and
        // they are part of the text compared. Only the start is matched, since the amount freed
        // follows it.
        EXPECT_TRUE(first.startsWith(QString::fromUtf8("Deleted \u201C\u2068Gone\u2069\u201D \u2014 freed")))
            << first.toStdString();
        // A VM deleted outright leaves nothing to reveal; the one moved to the Trash below does
        // offer it.
        EXPECT_FALSE(notice->offersReveal());
        EXPECT_EQ(notice->status()->accessibleName(), first);
        // It floats inside the middle column, whole.
        EXPECT_TRUE(notice->parentWidget()->rect().contains(notice->geometry()));

        auto trashed = app.item("Trashed");
        auto& deletion = app.model().deletion();
        // The lambda captures nothing and takes what it needs as parameters, because a coroutine
        // keeps its parameters in its own frame while captures would die with the temporary lambda
        // at its first suspension. The item is held by a shared_ptr of its own; the deletion is
        // only referred to, and NoticeSession's destructor waits for the task before the model
        // goes.
        app.model().spawn([](qm::VMDeletion& deletion, std::shared_ptr<qm::VMItem> item) -> qm::Task<> {
            auto planning = deletion.removalPlan(item);
            auto plan = co_await planning;
            auto removing = deletion.removeAndReport(item, plan, { qm::VMRemovalMode::trash, false });
            co_await removing;
        }(deletion, trashed));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return notice->text() != first; }, 30s));
        EXPECT_TRUE(notice->text().startsWith(QString::fromUtf8("Moved \u201C\u2068Trashed\u2069\u201D to the Trash")))
            << notice->text().toStdString();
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
            // Each answer lives in a block of its own, so the second starts with empty `details`
            // and the first no longer answers.
            SessionTesting::AlertAnswers answer("Cancel");
            app.delegate.openURLs({ "quillmoor://pause?name=Box" });
            // The condition is never true, so this runs events for the full half second. That
            // something doesn't happen can't be waited for: had the command run in spite of
            // Cancel, its failure would be a second entry and the count below would be 2.
            tarnwell::runEventsUntil([] { return false; }, 500ms);
            ASSERT_EQ(answer.details.size(), 1) << answer.details.join(" | ").toStdString();
            EXPECT_TRUE(answer.details[0].startsWith("Pause")) << answer.details[0].toStdString();
            EXPECT_TRUE(answer.details[0].contains("Box"));
            EXPECT_TRUE(answer.details[0].endsWith("Requested by a link."));
        }
        {
            SessionTesting::AlertAnswers answer("Pause");
            app.delegate.openURLs({ "quillmoor://pause?name=Box" });
            // Two alerts are due here: the question, then the dispatcher's refusal, which comes
            // only if the command was carried out.
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return answer.details.size() >= 2; }, 10s))
                << answer.details.join(" | ").toStdString();
            EXPECT_TRUE(answer.details[0].startsWith("Pause"));
            EXPECT_EQ(answer.details[1], failed);
        }
        // No real quit takes place in the test, so it sends the signal itself while the delegate
        // and the session still exist.
        Q_EMIT app.delegate.willTerminate();
    }

    // Started by hand where its control folder can't be entered (mode 0 left by a script, or
    // another account's, private to it), the application runs without a control socket: it says
    // so once, over the library, naming the folder and the command that mends it, as the tool
    // does, rather than only in its log. Root enters any folder.
    TEST(AppSessionNotices, AControlSocketThatCantBeOpenedIsSaidOnce)
    {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root enters every folder";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        makeBundle("Box");
        auto control = qm::ControlSocketPath::resolve().parent_path();
        // rfind from position 0 tests for a prefix. The loop below changes the folder's mode,
        // gives it away and removes it, so the test must stop here if the path lies outside its
        // temporary folder.
        ASSERT_EQ(control.string().rfind(folder.path().string(), 0), 0u) << control;
        // The expected command holds the path without quotes. A temporary folder with a space in
        // its path, say, would need them, and the comparison would then fail for a reason that
        // isn't under test.
        ASSERT_EQ(
            control.string().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-"),
            std::string::npos)
            << "a word the shell takes as it is";
        const std::string expected = "The quillmoor Tool Can't Reach Quillmoor\nQuillmoor runs without its control "
                                     "socket, so the quillmoor tool can't reach it. This account can't enter “"
            + control.string()
            + "”, so Quillmoor's control socket can't be used. An administrator can make the folder this account's "
              "again with the command below, run as root (or with sudo in front). Once that's mended, quit "
              "Quillmoor and open it again.";
        // The account by its name, whoever pastes it; on one line of its own.
        auto* account = ::getpwuid(::getuid());
        // Both lookups return storage that a later lookup may overwrite, so the names are copied
        // into `command` before the application runs.
        auto* group = ::getgrgid(::getgid());
        ASSERT_TRUE(account && group);
        // For account `user` in group `staff` and the folder /tmp/t/control this gives: install -d
        // -m 700 -o user -g staff /tmp/t/control
        const QString command = QString::fromStdString(
            std::string("install -d -m 700 -o ") + account->pw_name + " -g " + group->gr_name + " " + control.string());
        // Mode 0 comes first because it needs nothing but ownership; where no other account is to
        // be had, the skip in the second pass comes after the first has been checked.
        for (bool anotherAccount : { false, true }) {
            SCOPED_TRACE(anotherAccount ? "another account's" : "mode 0");
            fs::create_directories(control);
            if (anotherAccount) {
                // Set while the folder is still this account's: once it is given away, only its
                // new owner or root may change the mode.
                fs::permissions(control, fs::perms::owner_all);
                if (!qm::AnotherUser::give(control))
                    GTEST_SKIP() << qm::AnotherUser::missing;
            } else {
                fs::permissions(control, fs::perms::none);
            }
            {
                // Declared before `answer`, whose callback writes to both by reference, so that
                // they outlive it.
                QStringList commands;
                bool ownLine = false;
                SessionTesting::AlertAnswers answer([&](QMessageBox& box) -> std::optional<QString> {
                    // The callback can run for more than one alert; the empty check keeps the
                    // first command found.
                    if (auto* line = box.findChild<QLineEdit*>(QStringLiteral("alertCommand"));
                        line && commands.isEmpty()) {
                        commands << line->text();
                        // One line that scrolls where the screen is narrower than the command, never
                        // narrower than the text above it.
                        auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
                        // Measured here, while the box is on screen and laid out; the test body
                        // sees the result only after the alert is answered.
                        ownLine = text && line->isVisible() && line->isReadOnly() && line->width() >= text->width();
                    }
                    return QStringLiteral("OK");
                });
                answer.grabAs = QStringLiteral("NoControlSocket");
                // Built anew in each pass and only after the folder is closed, so that
                // startControl meets the closed folder as it would at launch.
                AppDelegate delegate;
                AppSession session(delegate, true);
                // As main() does.
                startControl(delegate);
                session.showLibrary();
                ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !answer.details.isEmpty(); }, 30s));
                EXPECT_EQ(answer.details[0].toStdString(), expected);
                EXPECT_EQ(commands, QStringList { command });
                EXPECT_TRUE(ownLine) << "the command isn't a line of its own as wide as the text";
                // startControl ran before the library was shown, yet the alert has to belong to
                // the library's window.
                EXPECT_EQ(answer.owners[0], delegate.libraryWindow());
                // Once: the library shown again and its loading done say nothing more.
                session.showLibrary();
                EXPECT_TRUE(tarnwell::runEventsUntil(
                    [&] { return session.model().ready.isDone() && session.model().runningTasks() == 0; }, 30s));
                EXPECT_EQ(answer.details.size(), 1) << answer.details.join(" | ").toStdString();
                Q_EMIT delegate.willTerminate();
            }
            // Leaves things fit for the next pass and for clearing the temporary folder. This
            // account can't change the mode of a folder it gave away, but it can remove it while
            // empty, since that depends on the parent folder; its own folder only needs its mode
            // back.
            if (anotherAccount)
                fs::remove(control);
            else
                fs::permissions(control, fs::perms::owner_all);
        }
    }

    // As main() does: the link and the file it was started with are handed over before the library
    // has been read.
    TEST(AppSessionNotices, ALinkAndAFileGivenAtLaunchWaitForTheLibrary)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        makeBundle("Tiny Box 2");
        // Outside the library folder, so the VM can appear in the list only by being opened.
        auto outside = folder.path() / "Downloads" / "Named.quillmoor";
        fs::create_directories(outside.parent_path());
        qm::VMBundle::create(qm::VMConfig(qm::UUID::random(),
                                 qm::VMSpec { "Named", qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 16 },
                                 qm::DisplaySettings { 1024, 768, 100 }),
            outside);
        SessionTesting::AlertAnswers answer("Cancel");
        AppDelegate delegate;
        AppSession session(delegate, true);
        startControl(delegate);
        session.showLibrary();
        // Nothing waits for `ready` between showLibrary and this call; that gap is what the test
        // is about. The link's %20 stands for a space, so "Tiny%20Box%202" has to find the VM
        // "Tiny Box 2".
        delegate.openURLs(AppDelegate::launchURLs(
            { QStringLiteral("Quillmoor"), QStringLiteral("quillmoor://pause?name=Tiny%20Box%202"),
                QString::fromStdString(outside.string()) },
            QString::fromStdString(folder.path().string())));
        auto& model = session.model();
        // Empty while nothing in the list is selected, which keeps the wait below going.
        auto selectedName = [&]() -> std::string {
            for (const auto& item : model.itemList())
                if (model.selection() == item->id())
                    return item->name();
            return {};
        };
        // The link's question and the file's selection may come in either order, so one wait
        // covers both.
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return !answer.details.isEmpty() && selectedName() == "Named"; }, 30s))
            << answer.details.join(" | ").toStdString() << " selected: " << selectedName();
        EXPECT_TRUE(answer.details[0].startsWith("Pause")) << answer.details[0].toStdString();
        EXPECT_TRUE(answer.details[0].contains("Tiny Box 2"));
        // The VM made in the library and the one opened from outside it.
        EXPECT_EQ(model.itemList().size(), 2u);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return model.runningTasks() == 0; }, 10s));
        Q_EMIT delegate.willTerminate();
    }

    // Where `widget` lies in its window.
    QRect inWindow(const QWidget* widget)
    {
        // A widget's own geometry is relative to its parent; in window coordinates, widgets with
        // different parents can be compared.
        return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    }

    // What of the delete prompt is cut, covered or out of place; empty when it lies whole: the
    // texts, then the options, then the buttons, all inside the box.
    QStringList faultsOf(QMessageBox& box, QWidget& options)
    {
        QStringList faults;
        auto* buttons = box.findChild<QDialogButtonBox*>();
        auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        // The checks below use both pointers, so a box without one of them is reported at once.
        if (!buttons || !informative)
            return { "no buttons or no message" };
        if (!box.rect().contains(inWindow(&options)) || !box.rect().contains(inWindow(buttons)))
            faults << "outside the box";
        // QRect's bottom() is top + height - 1. A message at 10, 20 high, ends at 29: options
        // starting at 30 pass, options starting at 28 are reported.
        if (inWindow(informative).bottom() > inWindow(&options).top())
            faults << "the options cover the message";
        if (inWindow(&options).bottom() > inWindow(buttons).top())
            faults << "the options cover the buttons";
        // Compares the height a label was given with the height its text needs at its present
        // width: one 20 high whose text wraps to 36 is cut.
        for (auto* label : options.findChildren<QLabel*>())
            if (label->height() < label->heightForWidth(label->width()))
                faults << "cut: " + label->text();
        return faults;
    }

    // As a person does it: ticks "Move to Trash instead", unticks and ticks it again with the
    // mouse, the box whole after each, then clicks "Move to Trash" where it is drawn.
    TEST(AppSessionNotices, TheDeletePromptStaysWholeAsItsOptionsChangeAndItsButtonTakesAClick)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        makeBundle("Kept");
        NoticeSession app(1);
        SessionTesting::useGrabAppearance();
        auto* notice = app.delegate.libraryWindow()->deletionNotice();
        ASSERT_NE(notice, nullptr);

        QStringList seen;
        bool answered = false;
        // A timer plays the person because it fires in whatever event loop is running, even one
        // the prompt runs for itself.
        QTimer person;
        person.setInterval(50);
        QObject::connect(&person, &QTimer::timeout, [&] {
            QMessageBox* box = nullptr;
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible())
                    box = found;
            // With no box yet, `answered` stays false and the next tick looks again. The first
            // tick to find one sets it, so ticks that fire during the clicks' processEvents return
            // here instead of starting a second round on the same box.
            if (!box || std::exchange(answered, true))
                return;
            QCheckBox* trash = nullptr;
            for (auto* check : box->findChildren<QCheckBox*>())
                if (check->accessibleName() == "Move to Trash instead")
                    trash = check;
            if (!trash) {
                seen << "no Trash option";
                // Rejecting closes the prompt so that it isn't left open. The VM then stays in the
                // library, the wait at the end of the test fails, and `seen` says why.
                box->reject();
                return;
            }
            auto* options = trash->parentWidget();
            auto click = [](QWidget* widget) {
                QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
                // Lets the box lay itself out again before it is measured.
                QApplication::processEvents();
            };
            seen << faultsOf(*box, *options);
            SessionTesting::keepGrab(*box, QStringLiteral("DeletePrompt"));
            // The state expected after each click, starting from unticked. It ends ticked, which
            // the search for the "Move to Trash" button below relies on.
            for (bool ticked : { true, false, true }) {
                click(trash);
                SessionTesting::keepGrab(
                    *box, ticked ? QStringLiteral("DeletePromptTrash") : QStringLiteral("DeletePromptUnticked"));
                if (trash->isChecked() != ticked)
                    seen << QStringLiteral("the option didn't follow the click");
                for (auto& fault : faultsOf(*box, *options))
                    seen << (ticked ? "ticked: " : "unticked: ") + fault;
            }
            QAbstractButton* move = nullptr;
            for (auto* button : box->buttons())
                if (button->text() == "Move to Trash")
                    move = button;
            if (!move) {
                seen << "no Move to Trash button";
                box->reject();
                return;
            }
            click(move);
            // A click that took effect closes the box; one still visible means that the click
            // didn't reach the button or wasn't accepted.
            if (box->isVisible()) {
                seen << "the click on Move to Trash did nothing";
                box->reject();
            }
        });
        // Started before the prompt is asked for, since confirmDelete might not return until the
        // prompt is answered.
        person.start();
        app.model().deletion().confirmDelete(app.item("Kept"));
        // Both are needed: the prompt was found, and the VM has left the library. Layout faults
        // gathered in `seen` don't stop the wait; they fail the check after it.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return answered && !app.item("Kept"); }, 30s))
            << seen.join(" | ").toStdString();
        EXPECT_TRUE(seen.isEmpty()) << seen.join(" | ").toStdString();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return notice->isVisible(); }, 30s));
        EXPECT_TRUE(notice->text().startsWith(QString::fromUtf8("Moved \u201C\u2068Kept\u2069\u201D to the Trash")))
            << notice->text().toStdString();
    }

}
}
