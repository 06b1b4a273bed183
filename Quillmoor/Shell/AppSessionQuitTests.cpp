#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Bundles/SparseFile.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    const QString operationAsked = QStringLiteral("An Operation Is Still Running");
    const QString cloningAsked = QStringLiteral("Cloning Makes a Full Copy");

    // Clones go ahead; every other alert is left open.
    std::optional<QString> onlyCloningIsAnswered(QMessageBox& box)
    {
        if (box.text() == cloningAsked)
            return QStringLiteral("Continue");
        return std::nullopt;
    }
    const QString cloneLine = QString::fromUtf8("\u201C\u2068Big\u2069\u201D: Cloning\u2026");

    // A home of the test's own with "Big" in its library, on a volume where a copy takes its time.
    struct BigVMHome {
        qm::TemporaryFolder folder;
        fs::path library;
        std::optional<qm::VMBundle> bundle;
        std::string skipped;

        BigVMHome()
        {
            if (!SessionTesting::usePrivateHome(folder.path() / "home")) {
                skipped = "the preferences were opened outside this test's home";
                return;
            }
            library = SessionTesting::libraryFolder();
            if (qm::LibraryVolumeInfo::read(library).supportsCloning != false) {
                skipped = "the library's volume may share blocks between files: a clone there takes no time";
                return;
            }
            bundle = SessionTesting::createVMWithFullDisk(library, "Big");
        }
    };

    void expectWholeClone(SessionTesting::RunningSession& app, const fs::path& library)
    {
        auto copy = library / "Big copy.quillmoor";
        EXPECT_EQ(SessionTesting::copiesOf("Big", library), std::vector<std::string> { "Big copy.quillmoor" });
        EXPECT_TRUE(app.itemAt(copy)) << "the clone wasn't listed before the application quit";
        std::error_code error;
        EXPECT_EQ(fs::file_size(qm::VMBundle(copy).disk(), error), uintmax_t(SessionTesting::fullDiskBytes));
        EXPECT_EQ(qm::SparseFile::dataSize(qm::VMBundle(copy).disk()), SessionTesting::fullDiskBytes);
    }

    // A person clones a VM with a real disk of two gigabytes from its context menu and, while the
    // bar runs, quits (Ctrl+Q takes this path): the quit asks about the clone, names it, and is
    // answered with `answer`. The application's loop ends only through the quit itself.
    void quitWhileCloning(const QString& answer, bool cloneKept)
    {
        BigVMHome home;
        if (!home.bundle)
            GTEST_SKIP() << home.skipped;
        auto& library = home.library;
        auto& bundle = *home.bundle;

        SessionTesting::RunningSession app;
        auto& model = app.model();
        auto item = app.waitForItem(bundle.url());
        ASSERT_TRUE(item);
        const QString asked = operationAsked;
        SessionTesting::AlertAnswers answers(
            std::map<QString, QString> { { cloningAsked, QStringLiteral("Continue") }, { asked, answer } });
        answers.grabAs = QStringLiteral("QuitDuringAClone");
        ASSERT_TRUE(SessionTesting::startClone(app, item, library));

        QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
        EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, 240s), 0) << "the application didn't quit";
        ASSERT_TRUE(answers.seen.contains(asked)) << answers.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(answers.seen.count(asked), 1);
        EXPECT_TRUE(answers.details.join("\n").contains(cloneLine))
            << answers.details.join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(model.activity().isBusy(item->id())) << "the quit left the copy running";

        if (cloneKept) {
            expectWholeClone(app, library);
        } else {
            EXPECT_EQ(SessionTesting::copiesOf("Big", library), std::vector<std::string> {})
                << "the canceled clone left something behind";
            EXPECT_FALSE(app.itemAt(library / "Big copy.quillmoor"));
        }
        EXPECT_TRUE(fs::exists(bundle.disk()));
    }

    TEST(AppSessionQuit, CancelAndQuitDuringACloneLeavesNothingOfTheCopy)
    {
        quitWhileCloning(QStringLiteral("Cancel and Quit"), false);
    }

    TEST(AppSessionQuit, QuitWhenDoneDuringACloneQuitsOnceTheCloneIsWhole)
    {
        quitWhileCloning(QStringLiteral("Quit When Done"), true);
    }

    // The question about a clone, left unanswered, closes once the clone is whole, and the quit goes
    // on as asked: the application quits with the copy listed.
    TEST(AppSessionQuit, TheQuestionAboutACloneClosesWhenTheCloneEnds)
    {
        BigVMHome home;
        if (!home.bundle)
            GTEST_SKIP() << home.skipped;
        SessionTesting::RunningSession app;
        auto item = app.waitForItem(home.bundle->url());
        ASSERT_TRUE(item);
        SessionTesting::AlertAnswers alerts(onlyCloningIsAnswered);
        ASSERT_TRUE(SessionTesting::startClone(app, item, home.library));
        // Still open when the clone ended: it closed because of that, not before.
        std::optional<bool> openAtTheEnd;
        auto ended = app.model().activity().observe([&] {
            if (!openAtTheEnd && !app.model().activity().isBusy(item->id()))
                openAtTheEnd = SessionTesting::AlertAnswers::isOpen(operationAsked);
        });
        QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
        EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, 240s), 0) << "the question stayed up after the clone ended";
        EXPECT_EQ(alerts.seen, (QStringList { cloningAsked, operationAsked }));
        EXPECT_EQ(openAtTheEnd, std::optional(true));
        EXPECT_FALSE(SessionTesting::AlertAnswers::isOpen(operationAsked));
        expectWholeClone(app, home.library);
    }

    // A failure shown on a VM window while "Quit When Done" waits, whose window then closes in
    // code (as a throwaway run's end or a deletion closes it), goes with it: nobody can answer it,
    // and the quit doesn't wait for it. The application quits once the clone is whole.
    TEST(AppSessionQuit, AFailureGoneWithItsWindowDoesntHoldTheQuit)
    {
        BigVMHome home;
        if (!home.bundle)
            GTEST_SKIP() << home.skipped;
        auto other = SessionTesting::createFirmwareVM(home.library);
        SessionTesting::RunningSession app;
        auto item = app.waitForItem(home.bundle->url());
        auto firmware = app.waitForItem(other);
        ASSERT_TRUE(item && firmware);
        QPointer<VMWindowController> window = SessionTesting::shownWindow(app.model(), firmware);
        ASSERT_TRUE(window);
        const QString failure = QStringLiteral("Couldn't Read the Disk");
        SessionTesting::AlertAnswers alerts([&](QMessageBox& box) -> std::optional<QString> {
            if (box.text() == cloningAsked)
                return QStringLiteral("Continue");
            if (box.text() == operationAsked)
                return QStringLiteral("Quit When Done");
            return std::nullopt;
        });
        ASSERT_TRUE(SessionTesting::startClone(app, item, home.library));
        std::optional<bool> sheetOnTheWindow;
        QTimer failing;
        failing.setInterval(20);
        QObject::connect(&failing, &QTimer::timeout, [&] {
            if (!app.delegate.isQuitPending() || !window)
                return;
            if (!sheetOnTheWindow) {
                app.model().prompter().presentProblem(
                    qm::VMProblem(failure.toStdString(), "The disk stopped answering."), firmware->id());
                sheetOnTheWindow = false;
                for (auto* box : window->findChildren<QMessageBox*>())
                    sheetOnTheWindow = *sheetOnTheWindow || box->text() == failure;
            } else if (alerts.seen.contains(failure)) {
                window->close();
            }
        });
        failing.start();
        QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
        EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, 240s), 0)
            << "the quit waited for a failure no one could see: "
            << alerts.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(sheetOnTheWindow, std::optional(true));
        EXPECT_FALSE(window) << "the VM window didn't close";
        EXPECT_EQ(alerts.seen, (QStringList { cloningAsked, operationAsked, failure }));
        expectWholeClone(app, home.library);
    }

    // Whether the person sees what the last session's end gave up: once, in a session begun after it.
    void expectToldOnce(const fs::path& library)
    {
        const QString told = QStringLiteral("An Operation Didn't Finish");
        {
            SessionTesting::AlertAnswers alerts([](QMessageBox&) { return std::optional(QStringLiteral("OK")); });
            alerts.grabAs = QStringLiteral("OperationDidntFinish");
            SessionTesting::RunningSession app;
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return alerts.seen.contains(told); }, 30s))
                << alerts.seen.join(QStringLiteral(" | ")).toStdString();
            EXPECT_EQ(alerts.seen.count(told), 1);
            EXPECT_TRUE(alerts.details.join("\n").contains(cloneLine + "\n\nQuillmoor quit before it was done"))
                << alerts.details.join(QStringLiteral(" | ")).toStdString();
            EXPECT_EQ(SessionTesting::copiesOf("Big", library), std::vector<std::string> {});
        }
        SessionTesting::AlertAnswers alerts([](QMessageBox&) { return std::optional(QStringLiteral("OK")); });
        SessionTesting::RunningSession again;
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return again.model().runningTasks() == 0 && !qm::MainQueue::shared().hasReadyWork(); }, 30s));
        EXPECT_FALSE(alerts.seen.contains(told)) << "said again at the launch after";
    }

    // The clone the end cut short left nothing, and what says so is on disk for the next launch.
    void expectGivenUpKept(
        SessionTesting::RunningSession& app, const std::shared_ptr<qm::VMItem>& item, const fs::path& library)
    {
        EXPECT_FALSE(app.model().activity().isBusy(item->id()));
        EXPECT_EQ(SessionTesting::copiesOf("Big", library), std::vector<std::string> {})
            << "the canceled clone left something behind";
        qm::FilePreferences onDisk(qm::AppFolders::quillmoorConfiguration() / "Preferences.json");
        EXPECT_TRUE(onDisk.value("quit.givenUp")) << "not written before the application went";
    }

    // "Quit When Done" waits for a clone; a second Quit asks again, names the clone, and "Quit Now"
    // quits at once, canceling it. The next launch says so, and only that once.
    TEST(AppSessionQuit, ASecondQuitWhileTheQuitWaitsCanQuitNowAndTheNextLaunchSaysWhatWasLost)
    {
        BigVMHome home;
        if (!home.bundle)
            GTEST_SKIP() << home.skipped;
        const QString again = QStringLiteral("Quit Without Waiting?");
        {
            SessionTesting::RunningSession app;
            auto item = app.waitForItem(home.bundle->url());
            ASSERT_TRUE(item);
            SessionTesting::AlertAnswers alerts([&](QMessageBox& box) -> std::optional<QString> {
                if (box.text() == cloningAsked)
                    return QStringLiteral("Continue");
                if (box.text() == operationAsked)
                    return QStringLiteral("Quit When Done");
                if (box.text() == again)
                    return QStringLiteral("Quit Now");
                return std::nullopt;
            });
            // The last it answers, the question asked again.
            alerts.grabAs = QStringLiteral("QuitWithoutWaiting");
            ASSERT_TRUE(SessionTesting::startClone(app, item, home.library));
            EXPECT_EQ(SessionTesting::quitTwice(app.delegate, 240s), 0) << "the application didn't quit";
            EXPECT_EQ(alerts.seen, (QStringList { cloningAsked, operationAsked, again }));
            EXPECT_TRUE(alerts.details.join("\n").contains(again + "\n" + cloneLine))
                << alerts.details.join(QStringLiteral(" | ")).toStdString();
            expectGivenUpKept(app, item, home.library);
        }
        expectToldOnce(home.library);
    }

    // The session ends (SIGTERM, a logout) during a clone: nobody is asked, the clone is canceled,
    // and the next launch says so once.
    TEST(AppSessionQuit, ACloneTheSessionsEndCancelsIsSaidOnceAtTheNextLaunch)
    {
        BigVMHome home;
        if (!home.bundle)
            GTEST_SKIP() << home.skipped;
        {
            SessionTesting::RunningSession app;
            auto item = app.waitForItem(home.bundle->url());
            ASSERT_TRUE(item);
            SessionTesting::AlertAnswers alerts(onlyCloningIsAnswered);
            ASSERT_TRUE(SessionTesting::startClone(app, item, home.library));
            QTimer::singleShot(0, [&] { app.delegate.endSession(); });
            EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, 120s), 0) << "the session's end didn't leave the loop";
            EXPECT_EQ(alerts.seen, QStringList { cloningAsked });
            expectGivenUpKept(app, item, home.library);
        }
        expectToldOnce(home.library);
    }

    // What the last session's end gave up is said at the launch after it; a quit that closes that
    // notice unread (the person quits at once, with the library window in front) leaves it for the
    // next launch, which says it again. Read there, it is said no more.
    TEST(AppSessionQuit, ANoticeTheQuitClosesUnreadIsSaidAgainAtTheNextLaunch)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        // As the end of a session that cut a clone short leaves it.
        auto& preferences = qm::Preferences::standard();
        preferences.setValue("quit.givenUp", qm::Json::array({ { { "name", "Big" }, { "title", "Cloning\u2026" } } }));
        preferences.flush();
        const QString told = QStringLiteral("An Operation Didn't Finish");
        {
            SessionTesting::AlertAnswers alerts([](QMessageBox&) { return std::optional<QString>(); });
            SessionTesting::RunningSession app;
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return alerts.seen.contains(told); }, 30s))
                << alerts.seen.join(QStringLiteral(" | ")).toStdString();
            QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
            EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, 60s), 0) << "the application didn't quit";
            EXPECT_FALSE(SessionTesting::AlertAnswers::isOpen(told));
        }
        qm::FilePreferences onDisk(qm::AppFolders::quillmoorConfiguration() / "Preferences.json");
        EXPECT_TRUE(onDisk.value("quit.givenUp")) << "forgotten unread";
        expectToldOnce(SessionTesting::libraryFolder());
    }

    // A tmpfs of `megabytes`: the one scripts/test mounts for the account (QUILLMOOR_TEST_FILLABLE_DISK),
    // else, for root alone, one the test mounts and unmounts. Made in place, never copied.
    struct SmallDisk {
        fs::path path;
        bool mounted = false;
        bool ours = false;
        SmallDisk(fs::path at, int megabytes)
            : path(std::move(at))
        {
            if (const char* given = std::getenv("QUILLMOOR_TEST_FILLABLE_DISK"); given && *given) {
                path = given;
                mounted = fs::is_directory(path) && fs::is_empty(path);
                return;
            }
            fs::create_directories(path);
            mounted = ours = ::geteuid() == 0
                && qm::PeerProgram::status({ "mount", "-t", "tmpfs", "-o", "size=" + std::to_string(megabytes) + "m",
                       "tmpfs", path.string() })
                    == 0;
        }
        SmallDisk(const SmallDisk&) = delete;
        SmallDisk& operator=(const SmallDisk&) = delete;
        ~SmallDisk()
        {
            if (ours)
                qm::PeerProgram::status({ "umount", path.string() });
            else if (mounted) {
                std::error_code ignored;
                for (auto& entry : fs::directory_iterator(path, ignored))
                    fs::remove_all(entry.path(), ignored);
            }
        }
        // Writes until the disk is full.
        void fill() const
        {
            std::vector<char> block(1 << 20, 'f');
            int file = ::open((path / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            while (file >= 0 && ::write(file, block.data(), block.size()) > 0) { }
            if (file >= 0)
                ::close(file);
        }
    };

    // A disk of random data, which the archive can't make smaller.
    void writeRandomDisk(const qm::VMBundle& bundle, int64_t bytes)
    {
        std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
        uint64_t state = 0x9E3779B97F4A7C15ull;
        std::ofstream disk(bundle.disk(), std::ios::binary | std::ios::trunc);
        for (int64_t written = 0; written < bytes; written += int64_t(block.size() * sizeof(uint64_t))) {
            for (auto& word : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            disk.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * sizeof(uint64_t)));
        }
    }

    // A person exports a VM from its context menu into a small disk and quits with "Quit When Done"
    // while it runs; the disk fills. The failure's alert stays up, and the application with it,
    // until the person has answered it; then the application quits.
    TEST(AppSessionQuit, AnExportThatFailsWhileTheQuitWaitsIsAnsweredBeforeTheApplicationQuits)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SmallDisk small(folder.path() / "Small", 512);
        if (!small.mounted)
            GTEST_SKIP() << "no small disk here: QUILLMOOR_TEST_FILLABLE_DISK names none, and only root mounts one";
        qm::VMSpec spec { "Alpha", qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 4 };
        auto bundle
            = qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }),
                SessionTesting::libraryFolder() / "Alpha.quillmoor");
        writeRandomDisk(bundle, int64_t(1) << 30);

        SessionTesting::RunningSession app;
        auto& model = app.model();
        auto item = app.waitForItem(bundle.url());
        ASSERT_TRUE(item);
        auto archive = small.path / "Alpha.quillmoorarchive";
        std::optional<bool> pendingAtTheFailure;
        std::optional<Qt::WindowModality> failureModality;
        bool waitedForTheAnswer = false, answered = false;
        auto failed = [](const QString& text) {
            return text == QStringLiteral("Disk Full") || text.startsWith(QStringLiteral("Couldn't Export"));
        };
        SessionTesting::AlertAnswers alerts([&](QMessageBox& box) -> std::optional<QString> {
            if (box.text() == operationAsked)
                return QStringLiteral("Quit When Done");
            if (!failed(box.text()))
                return std::nullopt;
            if (!pendingAtTheFailure) {
                pendingAtTheFailure = app.delegate.isQuitPending();
                failureModality = box.windowModality();
            }
            // A sheet is answered only once the quit has seen the export end and holds for the
            // answer; an alert of its own holds the export itself.
            if (box.windowModality() == Qt::WindowModal
                && (model.activity().isBusy(item->id()) || !app.session->quitFlow().waitsForAnswers()))
                return std::nullopt;
            waitedForTheAnswer = app.delegate.isQuitPending();
            answered = true;
            return QStringLiteral("OK");
        });
        QTimer panel;
        panel.setInterval(20);
        QObject::connect(&panel, &QTimer::timeout, [&] {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                    dialog->selectFile(QString::fromStdString(archive.string()));
                    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                }
        });
        panel.start();
        auto* library = app.delegate.libraryWindow();
        ASSERT_TRUE(library);
        // The failure goes on the window in front as a sheet, which holds nothing up.
        QApplication::setActiveWindow(library);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return QApplication::activeWindow() == library; }, 10s));
        ASSERT_TRUE(SessionTesting::triggerContextAction(*library, item, QString::fromUtf8("Export\u2026")));
        auto fraction = [&]() -> std::optional<double> {
            auto& entries = model.activity().entries();
            auto found = entries.find(item->id());
            return found == entries.end() ? std::nullopt : found->second.fraction;
        };
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return fraction() > 0.0; }, 60s));
        ASSERT_LT(fraction().value_or(1.0), 0.25) << "the export ran too fast to quit during it";

        // The disk fills once the quit waits.
        bool filled = false;
        QTimer filling;
        filling.setInterval(20);
        QObject::connect(&filling, &QTimer::timeout, [&] {
            if (!app.delegate.isQuitPending() || filled)
                return;
            // The window in front again, once the quit's own question has gone.
            QApplication::setActiveWindow(library);
            if (QApplication::activeWindow() != library || QApplication::activeModalWidget())
                return;
            filled = true;
            small.fill();
        });
        filling.start();
        QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
        EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, 240s), 0) << "the application didn't quit";
        EXPECT_TRUE(answered) << "the application went before the failure was answered: "
                              << alerts.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(waitedForTheAnswer);
        EXPECT_EQ(pendingAtTheFailure, std::optional(true)) << "the export failed before the quit was asked";
        EXPECT_EQ(failureModality, std::optional(Qt::WindowModal)) << "the failure wasn't a sheet";
        ASSERT_EQ(alerts.seen.size(), 2) << alerts.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(alerts.seen[0], operationAsked);
        EXPECT_TRUE(failed(alerts.seen[1])) << alerts.seen[1].toStdString();
        EXPECT_FALSE(fs::exists(archive)) << "nothing of the archive is left";
    }

}
}
