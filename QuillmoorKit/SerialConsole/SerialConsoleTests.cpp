/*
 * Exercises the console's write side against a real pipe, then the hub that joins a guest's
 * descriptors to its log. The writer tests shrink a pipe so that it fills quickly, then check what
 * is queued, dropped or refused, and who closes the descriptor. The hub tests play the guest: they
 * write to and read from the attachment's descriptors and pump the main queue until the text shows
 * up in the log.
 */
#include "Platform/Testing/MainQueuePump.h"
#include "QuillmoorKit/SerialConsole/NonBlockingWriter.h"
#include "QuillmoorKit/SerialConsole/SerialConsoleHub.h"

#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;
    using Outcome = NonBlockingWriter::Outcome;

    // Blocks until the writer calls the completion handler, so consecutive calls give their
    // outcomes in write order. A handler that never ran would hang the test here.
    Outcome writeAndWait(NonBlockingWriter& writer, std::string bytes)
    {
        std::promise<Outcome> outcome;
        writer.write(std::move(bytes), [&](Outcome result) { outcome.set_value(result); });
        return outcome.get_future().get();
    }

    // Loops because a pipe may hand over fewer bytes than asked for. The result is shorter than
    // `count` only at end of file or on an error; while a write end stays open, missing bytes make
    // this block.
    std::string readAll(int fd, size_t count)
    {
        std::string bytes;
        char chunk[65536];
        while (bytes.size() < count) {
            // Capping the request at what is still missing leaves later bytes in the pipe for the
            // next call.
            ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (n <= 0)
                break;
            bytes.append(chunk, static_cast<size_t>(n));
        }
        return bytes;
    }

    // F_GETFD fails for a descriptor number that is not open. Numbers are reused, so ask before
    // anything else opens a descriptor.
    bool isOpen(int fd)
    {
        return ::fcntl(fd, F_GETFD) != -1;
    }

    TEST(NonBlockingWriter, BacklogIsBoundedAndDrainsInOrderOnceTheReaderReads)
    {
        // With the default action, a write to a pipe without a reader would kill the test process;
        // ignored, the write fails with EPIPE instead.
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // The kernel may round the size up and returns the capacity it really set, so the test
        // fills the pipe by `pipeSize` and not by 4096.
        int pipeSize = ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        ASSERT_GT(pipeSize, 0);
        NonBlockingWriter writer(ends[1], SerialConsoleHub::writerCapacity, SerialConsoleHub::writerLabel);

        // Fills the pipe exactly, so that every later byte has to wait in the writer's backlog.
        std::string first(static_cast<size_t>(pipeSize), 'p');
        std::string backlog;
        // Cycling letters make lost or swapped chunks visible: k = 25 gives 'z', k = 26 gives 'a'
        // again, and the split at 1000 falls on an 'm'.
        for (size_t k = 0; k < SerialConsoleHub::writerCapacity; ++k)
            backlog.push_back(static_cast<char>('a' + k % 26));
        EXPECT_EQ(writeAndWait(writer, first), Outcome::queued);
        EXPECT_EQ(writer.pendingByteCount(), 0);
        EXPECT_EQ(writeAndWait(writer, backlog.substr(0, 1000)), Outcome::queued);
        // Exactly the remaining capacity is taken; one byte more is not.
        EXPECT_EQ(writeAndWait(writer, backlog.substr(1000)), Outcome::queued);
        EXPECT_EQ(writer.pendingByteCount(), SerialConsoleHub::writerCapacity);
        EXPECT_EQ(writeAndWait(writer, "x"), Outcome::dropped);
        // An empty write needs no room, so even a full backlog accepts it.
        EXPECT_EQ(writeAndWait(writer, ""), Outcome::queued);

        EXPECT_EQ(readAll(ends[0], first.size() + backlog.size()), first + backlog);
        // The reader can have the last bytes before the writer has updated its count, so this
        // polls for up to 200 × 10 ms, about 2 seconds.
        for (int k = 0; k < 200 && writer.pendingByteCount() > 0; ++k)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(writer.pendingByteCount(), 0);
        EXPECT_EQ(writeAndWait(writer, "after"), Outcome::queued);
        EXPECT_EQ(readAll(ends[0], 5), "after");

        // Closing while the watcher is idle still closes the descriptor, once.
        writer.close();
        EXPECT_EQ(writeAndWait(writer, "late"), Outcome::closed);
        EXPECT_FALSE(isOpen(ends[1]));
        ::close(ends[0]);
    }

    TEST(NonBlockingWriter, AGoneReaderClosesTheWriterWithoutASignal)
    {
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        NonBlockingWriter writer(ends[1], 100, "app.tarnwell.quillmoor.console-write");
        ::close(ends[0]);
        // The read end is already closed, so the first write finds the pipe broken. The writer
        // then closes its own descriptor without a call to `close()`, which the last check
        // confirms.
        EXPECT_EQ(writeAndWait(writer, "lost"), Outcome::closed);
        EXPECT_EQ(writer.pendingByteCount(), 0);
        EXPECT_EQ(writeAndWait(writer, "later"), Outcome::closed);
        EXPECT_FALSE(isOpen(ends[1]));
    }

    TEST(NonBlockingWriter, GoingAwayWithABacklogClosesTheDescriptor)
    {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        int pipeSize = ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        {
            NonBlockingWriter writer(ends[1], 1 << 20, "app.tarnwell.quillmoor.console-write");
            // The pipe takes `pipeSize` bytes and the other 10 stay pending, so the writer is
            // destroyed at the end of the scope with work left.
            EXPECT_EQ(writeAndWait(writer, std::string(static_cast<size_t>(pipeSize) + 10, 'z')), Outcome::queued);
            EXPECT_EQ(writer.pendingByteCount(), 10);
        }
        EXPECT_FALSE(isOpen(ends[1]));
        ::close(ends[0]);
    }

    // The pump and the hub both refer to `queue`, so it must stay declared before them. The hub's
    // clock is fixed, which keeps the time it sees the same on each run.
    class SerialConsoleHubTest : public ::testing::Test {
    protected:
        MainQueue queue;
        MainQueuePump pump { queue };
        SerialConsoleHub hub { queue, [] { return std::chrono::system_clock::from_time_t(1741338303); } };
        UUID vm = UUID::random();

        std::u16string text() { return hub.log(vm)->buffer().text(); }
        // Runs the main queue until the text arrives, for at most 5 seconds; a plain sleep would
        // not let queued work run.
        bool waitForText(const std::u16string& part)
        {
            return pump.runUntil([&] { return text().find(part) != std::u16string::npos; }, 5s);
        }
    };

    TEST_F(SerialConsoleHubTest, GuestOutputReachesTheLogAndKeysReachTheGuest)
    {
        std::vector<ConsoleBuffer::Edit> edits;
        hub.log(vm)->onEdit = [&](const ConsoleBuffer::Edit& edit) { edits.push_back(edit); };
        EXPECT_FALSE(hub.log(vm)->isConnected());
        auto attachment = hub.attach(vm);
        ASSERT_TRUE(attachment);
        EXPECT_TRUE(hub.log(vm)->isConnected());
        ASSERT_EQ(edits.size(), 1u);
        EXPECT_EQ(edits[0].appended.substr(0, 8), u"Started ");

        // The escape sequence and the carriage return must not reach the log: "\r\n" is expected
        // there as "\n".
        std::string boot = "\x1b[0mLinux version 6.1\r\nlogin: ";
        ASSERT_EQ(::write(attachment->writeDescriptor, boot.data(), boot.size()), static_cast<ssize_t>(boot.size()));
        ASSERT_TRUE(waitForText(u"Linux version 6.1\nlogin: "));

        hub.send("root\r", vm);
        hub.send("", vm);
        EXPECT_EQ(readAll(attachment->readDescriptor, 5), "root\r");

        // A second attach ends the first session and starts a new line.
        ::write(attachment->writeDescriptor, "partial", 7);
        // The partial line has to be in the log before the second attach, or there would be no
        // open line for the new session to break.
        ASSERT_TRUE(waitForText(u"partial"));
        auto second = hub.attach(vm);
        ASSERT_TRUE(second);
        // Two sessions give one match, because the search includes the newline before "Started "
        // and the first such line has none.
        auto startedLines = 0;
        for (size_t at = text().find(u"\nStarted "); at != std::u16string::npos;
             at = text().find(u"\nStarted ", at + 1))
            ++startedLines;
        EXPECT_EQ(startedLines, 1) << "the first Started line opens the text";
        EXPECT_NE(text().find(u"partial\nStarted "), std::u16string::npos);

        hub.detach(vm);
        EXPECT_FALSE(hub.log(vm)->isConnected());
        EXPECT_NE(text().find(u"login: "), std::u16string::npos);
        // Keys for a detached VM are dropped without notice.
        hub.send("lost", vm);

        auto other = UUID::random();
        // This VM was marked connected by hand and has no attachment, so detaching it must leave
        // its log alone.
        hub.log(other)->setConnected(true);
        hub.detach(other);
        EXPECT_TRUE(hub.log(other)->isConnected());
    }

    TEST_F(SerialConsoleHubTest, ClearTellsTheWindowToReload)
    {
        std::vector<ConsoleBuffer::Edit> edits;
        auto log = hub.log(vm);
        log->onEdit = [&](const ConsoleBuffer::Edit& edit) { edits.push_back(edit); };
        // An escape sequence alone changes no text and so reports no edit. The "x" is then edit 0
        // and the clear is edit 1, an empty one.
        log->append("\x1b[0m");
        EXPECT_TRUE(edits.empty());
        log->append("x");
        log->clear();
        ASSERT_EQ(edits.size(), 2u);
        EXPECT_TRUE(edits[1].isEmpty());
        EXPECT_EQ(log->buffer().utf16Count(), 0);
    }

}
}
