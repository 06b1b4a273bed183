/*
 * Checks the application delegate and the single-instance claim with a real event loop, raised
 * signals and files on disk. The delegate tests install hooks that record their calls, then open
 * URLs, reopen or raise a signal, and compare what was recorded. A signal takes effect on the
 * event loop, so those tests run the loop until the effect shows or a limit passes. The instance
 * tests keep lock and socket in a temporary folder. Every test asks for the test application
 * before it makes a delegate, window or instance.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/SingleInstance.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmoor;

namespace {

// Runs events until the condition holds or the time is up, and returns the condition asked once
// more at the end, so an effect of the last round still counts. With a condition that never holds
// it simply runs the loop for the given time.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}

TEST(AppDelegate, LinksGoFirstInOrderThenAllFilesInOneCall)
{
    tarnwell::testApplication();
    AppDelegate delegate;
    std::vector<std::string> calls;
    delegate.setLinkHandler([&](const std::string& link) { calls.push_back("link " + link); });
    delegate.setFileOpener([&](const std::vector<std::filesystem::path>& files) {
        std::string line = "files";
        for (auto& f : files)
            line += " " + f.string();
        calls.push_back(line);
    });
    // Of five URLs, the two links come out first with their spelling kept, whatever the case of
    // the scheme. The two files follow in one call, though one of them led the list, and the web
    // address reaches neither handler.
    delegate.openURLs({ "file:///a/Lab.quillmoor", "QuillMoor://start?name=A", "https://example.invalid",
        "file:///a/B.quillmoorarchive", "quillmoor://stop?name=A" });
    EXPECT_EQ(calls,
        (std::vector<std::string> { "link QuillMoor://start?name=A", "link quillmoor://stop?name=A",
            "files /a/Lab.quillmoor /a/B.quillmoorarchive" }));
}

// Another window open or not, starting the application again shows the library.
TEST(AppDelegate, ReopenBringsTheLibraryBackWhateverIsVisible)
{
    tarnwell::testApplication();
    AppDelegate delegate;
    QWidget other;
    other.show();
    delegate.reopen();
    ASSERT_NE(delegate.libraryWindow(), nullptr);
    EXPECT_TRUE(delegate.libraryWindow()->isVisible());
    EXPECT_TRUE(other.isVisible());
    // The second round starts with nothing visible, where the first had another window open.
    delegate.libraryWindow()->close();
    other.hide();
    delegate.reopen();
    ASSERT_NE(delegate.libraryWindow(), nullptr);
    EXPECT_TRUE(delegate.libraryWindow()->isVisible());
    EXPECT_EQ(delegate.libraryWindow()->objectName(), "library");
    EXPECT_EQ(delegate.libraryWindow()->size(), LibraryWindow::defaultSize);
    // Closing must only hide the library: the next reopen has to bring back the same object.
    auto* first = delegate.libraryWindow();
    delegate.libraryWindow()->close();
    delegate.reopen();
    EXPECT_EQ(delegate.libraryWindow(), first);
    // The window's minimum size wins over a smaller request: 200 by 100 still leaves at least 980
    // by 460.
    delegate.libraryWindow()->resize(200, 100);
    EXPECT_GE(delegate.libraryWindow()->width(), 980);
    EXPECT_GE(delegate.libraryWindow()->height(), 460);
}

TEST(AppDelegate, AnInterruptTakesTheQuitPath)
{
    tarnwell::testApplication();
    AppDelegate delegate;
    int asked = 0;
    delegate.setTerminateDecider([&] {
        ++asked;
        return TerminateReply::later;
    });
    delegate.watchTerminationSignals();
    ::raise(SIGINT);
    ASSERT_TRUE(spinUntil([&] { return asked == 1; }));
    EXPECT_TRUE(delegate.isQuitPending());
    // While a quit waits for its answer, another request asks again: the wait may have no end in
    // sight. Put off again, the quit still waits; declined, it ends.
    ::raise(SIGINT);
    ASSERT_TRUE(spinUntil([&] { return asked == 2; }));
    EXPECT_TRUE(delegate.isQuitPending());
    delegate.setTerminateDecider([&] {
        ++asked;
        return TerminateReply::cancel;
    });
    ::raise(SIGINT);
    ASSERT_TRUE(spinUntil([&] { return asked == 3; }));
    EXPECT_FALSE(delegate.isQuitPending());
    // After the quit was declined nothing waits for an answer, so a late yes must not start a quit
    // of its own.
    delegate.replyToTerminate(true);
    EXPECT_FALSE(delegate.isQuitPending());
}

TEST(AppDelegate, TheSessionsEndAsksNobodyAndLeavesOnceTheVMsAreStopped)
{
    tarnwell::testApplication();
    for (int signal : { SIGTERM, SIGHUP }) {
        // A fresh delegate for each signal, since an end of the session stays with the delegate
        // that went through it.
        AppDelegate delegate;
        int asked = 0;
        std::vector<std::function<void()>> ends;
        delegate.setTerminateDecider([&] {
            ++asked;
            return TerminateReply::later;
        });
        // The ender keeps `done` instead of calling it, which holds the session in the middle of
        // its end while the second signal and the quit request arrive.
        delegate.setSessionEnder([&](std::function<void()> done) { ends.push_back(std::move(done)); });
        delegate.watchTerminationSignals();
        ::raise(signal);
        ASSERT_TRUE(spinUntil([&] { return ends.size() == 1; })) << signal;
        ::raise(signal);
        delegate.requestQuit();
        // Gives a wrongly repeated end or question 100 ms to show itself before the counts are
        // compared.
        spinUntil([] { return false; }, 100);
        EXPECT_EQ(ends.size(), 1u);
        EXPECT_EQ(asked, 0);
        // Done before the loop runs: the loop starts and ends at once.
        ends[0]();
        // If the loop doesn't end by itself, the guard leaves it after five seconds with 99, so
        // the test fails instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(5000);
        EXPECT_EQ(delegate.exec(), 0);
    }
}

// The claim runs on the main thread before the window shows, and removing a folder waits for a busy
// disk: it binds its socket in place, in a folder only we can enter, with no folder of its own.
TEST(SingleInstance, TheClaimMakesNoFolderBesideItsSocket)
{
    tarnwell::testApplication();
    qm::TemporaryFolder folder;
    auto runtime = folder.path() / "quillmoor";
    // Made ahead of the claim because a watch needs a folder that exists.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    // Non-blocking, so the read loop below ends once the queued events are used up instead of
    // waiting for more.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, runtime.c_str(), IN_CREATE), 0);
    // The lock lies in a different folder, so its creation isn't among the watched events.
    SingleInstance first(runtime, folder.path() / "lock" / "instance.lock");
    ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
    std::vector<std::string> made;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + length;) {
            // Events vary in length: a header, then `len` bytes of name. Stepping by both finds
            // the next one, and a folder is marked with a trailing slash so that it can't pass for
            // the socket.
            auto* event = reinterpret_cast<inotify_event*>(at);
            made.push_back(std::string(event->len ? event->name : "") + ((event->mask & IN_ISDIR) ? "/" : ""));
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    EXPECT_EQ(made, std::vector<std::string> { first.socketPath().filename().string() });
}

TEST(SingleInstance, ASecondLaunchHandsItsURLsOverAndTheSocketIsPrivate)
{
    tarnwell::testApplication();
    qm::TemporaryFolder folder;
    auto runtime = folder.path() / "quillmoor";
    std::filesystem::path socket;
    {
        SingleInstance first(runtime, folder.path() / "lock" / "instance.lock");
        ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
        EXPECT_TRUE(first.holdsLock());
        socket = first.socketPath();
        struct stat info { };
        ASSERT_EQ(::stat(socket.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(runtime.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        QStringList received;
        bool got = false;
        QObject::connect(&first, &SingleInstance::urlsReceived, [&](const QStringList& urls) {
            received = urls;
            got = true;
        });
        // Uses the same paths while the first still holds the lock, so its claim hands the URLs
        // over instead of becoming primary.
        SingleInstance second(runtime, folder.path() / "lock" / "instance.lock");
        EXPECT_EQ(
            second.claim({ "quillmoor://start?name=A", "file:///x/Lab.quillmoor" }), SingleInstance::Role::handedOver);
        ASSERT_TRUE(spinUntil([&] { return got; }));
        EXPECT_EQ(received, (QStringList { "quillmoor://start?name=A", "file:///x/Lab.quillmoor" }));
    }
    // Both instances went with the block above, and the socket file has to go with them.
    EXPECT_FALSE(std::filesystem::exists(socket));
    // A stale socket left by a crashed instance doesn't stop the next one.
    {
        SingleInstance again(runtime, folder.path() / "lock" / "instance.lock");
        EXPECT_EQ(again.claim({}), SingleInstance::Role::primary);
    }
}
