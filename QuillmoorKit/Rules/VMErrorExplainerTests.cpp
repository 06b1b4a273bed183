/*
 * Checks the user-facing texts and recoveries, mostly with tables whose rows are fed through one
 * call and compared field by field. The first tests cover the choice of a problem from domain,
 * code and context, where the rows also pin the order in which the explainer's steps apply. Later
 * ones cover the problem type itself: its shared instance, its address setting, equality, hashing
 * and use as a thrown error. The last one goes to the real file system and relies on /proc being
 * mounted.
 */
#include "QuillmoorKit/Rules/VMErrorExplainer.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

using namespace qm;
using C = VMErrorExplainer::Context;
using R = VMProblem::Recovery;

namespace {

// Repeats the explainer's wording in full, so a change to the text there has to be made here as
// well.
const std::string restoreMessage
    = "The suspended state couldn't be restored. Try again, or discard it and start fresh. "
      "Starting fresh loses whatever was open in the VM when it was suspended.";

}

// Each row is one call to explain. The rows inside and outside the restore context belong
// together: the same code can give different problems, as framework code 12 does with restore and
// with start.
TEST(VMErrorExplainer, ExplainTable)
{
    // The domains are spelled out rather than taken from the header's constants, so a changed
    // constant shows up as failing rows.
    const std::string vz = "VZErrorDomain";
    const std::string cocoa = "NSCocoaErrorDomain";
    const std::string url = "NSURLErrorDomain";
    // Must not contain the emulator's "Could not open '" phrase, or the file-opening step would
    // answer before any code is looked at.
    const std::string text = "boom";
    // Built from the address in use at run time, so the rows hold whichever address is set.
    const auto downloads = R::openURL("Open Apple Developer Downloads", VMProblem::developerDownloadsURL());
    // Rows are filled by position, so the order of these fields matters. An empty pair of braces
    // for guest or state means that none is given.
    struct Row {
        const char* what;
        std::string domain;
        int64_t code;
        C context;
        std::optional<GuestOS> guest;
        std::optional<VMState> state;
        std::string title;
        std::string message;
        R recovery;
    };
    // Some rows are there for a rule that is easy to break. Code 5 from "Other" in the restore
    // context must still offer to discard, because 5 is an exception only in the framework's
    // domain. "vzErrorDomain" shows that domains are compared with regard to case. Code 13 lies
    // just past the first range of known codes and must end in the generic text.
    const Row rows[] = {
        // The restore context comes first, with its five exceptions.
        { "restore, URL error", url, -1009, C::restore, {}, {}, "Couldn't Resume Saved State", restoreMessage,
            R::discardSavedState() },
        { "restore, framework restore", vz, 12, C::restore, {}, {}, "Couldn't Resume Saved State", restoreMessage,
            R::discardSavedState() },
        { "restore, internal", vz, 1, C::restore, {}, {}, "Couldn't Resume Saved State", restoreMessage,
            R::discardSavedState() },
        { "restore, other domain", "Other", 5, C::restore, {}, {}, "Couldn't Resume Saved State", restoreMessage,
            R::discardSavedState() },
        { "restore, out of disk space", vz, 8, C::restore, {}, {}, "Disk Full",
            "The disk holding your VMs is full. Free some space, then try again.", R::retry() },
        { "restore, cocoa 640", cocoa, 640, C::restore, {}, {}, "Disk Full",
            "The disk holding your VMs is full. Free some space, then try again.", R::retry() },
        { "restore, invalid disk image", vz, 5, C::restore, {}, {}, "The Disk Can't Be Opened",
            "Disk.img is damaged or in use by another app.", R::none() },
        { "restore, cancelled", vz, 9, C::restore, {}, {}, "Canceled", "The operation was canceled.", R::none() },
        { "restore, limit exceeded linux", vz, 6, C::restore, GuestOS::linux, {}, "Too Many VMs Running",
            "This computer can't start another VM right now. Shut one down, then try again.", R::none() },
        // Framework codes outside the restore context.
        { "start, framework restore", vz, 12, C::start, {}, {}, "Couldn't Resume Saved State",
            "The saved state doesn't match this VM any more. Discard it to start fresh.", R::discardSavedState() },
        { "invalid configuration", vz, 2, C::start, {}, {}, "These Settings Won't Work",
            "This computer can't run the VM with its current settings. Lower its cores or memory.", R::none() },
        { "limit exceeded no guest", vz, 6, C::start, {}, {}, "Two macOS VMs Are Already Running",
            "macOS allows only two macOS VMs at a time. Shut one down, then try again.", R::stopOtherMacVMs() },
        { "limit exceeded macOS", vz, 6, C::start, GuestOS::macOS, {}, "Two macOS VMs Are Already Running",
            "macOS allows only two macOS VMs at a time. Shut one down, then try again.", R::stopOtherMacVMs() },
        { "limit exceeded windows", vz, 6, C::start, GuestOS::windows, {}, "Too Many VMs Running",
            "This computer can't start another VM right now. Shut one down, then try again.", R::none() },
        { "not supported", vz, 10, C::configure, {}, {}, "Not Supported on This Computer",
            "This computer or its Linux version can't do that.", R::none() },
        { "save, no state", vz, 11, C::save, {}, {}, "Couldn't Suspend",
            "The VM's state couldn't be saved. It is still running.", R::retry() },
        { "save, error state", vz, 11, C::save, {}, VMState::error, "Couldn't Suspend",
            "The VM's state couldn't be saved.", R::retry() },
        { "save, paused", vz, 11, C::save, {}, VMState::paused, "Couldn't Suspend",
            "The VM's state couldn't be saved. It is still paused.", R::retry() },
        { "catalog", vz, 10002, C::install, {}, {}, "Can't Reach Apple",
            "The list of macOS versions couldn't be loaded. Check your internet connection.", R::retry() },
        { "requires update", vz, 10006, C::install, {}, {}, "This macOS Can't Run Here Yet",
            "Needs a Mac with a newer macOS, or Apple's device support files.", downloads },
        { "no supported images", vz, 10003, C::install, {}, {}, "This macOS Can't Run Here Yet",
            "Needs a Mac with a newer macOS, or Apple's device support files.", downloads },
        { "damaged image", vz, 10005, C::install, {}, {}, "The Restore Image Is Damaged",
            "Delete the downloaded image and download it again, or choose another file.", R::retry() },
        { "installation failed", vz, 10007, C::install, {}, {}, "Installation Failed",
            "macOS couldn't be installed. You can retry with the downloaded image.", R::retry() },
        // Codes that fall back to the generic problem.
        { "internal error", vz, 1, C::run, {}, {}, "The VM Stopped Unexpectedly", text, R::none() },
        { "network error", vz, 7, C::stop, {}, {}, "Couldn't Shut Down", text, R::none() },
        { "unknown code 13", vz, 13, C::pause, {}, {}, "Couldn't Pause", text, R::none() },
        { "domain differs in case", "vzErrorDomain", 2, C::resume, {}, {}, "Couldn't Resume", text, R::none() },
        { "cocoa 4", cocoa, 4, C::install, {}, {}, "Installation Failed", text, R::retry() },
        // URL errors whatever the code, outside the restore context.
        { "url error", url, -1001, C::install, {}, {}, "Download Interrupted",
            "Check your internet connection. The download picks up where it stopped.", R::retry() },
        { "cocoa 640 in start", cocoa, 640, C::start, {}, {}, "Disk Full",
            "The disk holding your VMs is full. Free some space, then try again.", R::retry() },
    };
    for (const auto& row : rows) {
        // The expectations below don't stop the loop, so the row's name is what tells failures
        // apart.
        SCOPED_TRACE(row.what);
        auto problem = VMErrorExplainer::explain(row.domain, row.code, text, row.context, row.guest, row.state);
        EXPECT_EQ(problem.title(), row.title);
        EXPECT_EQ(problem.message(), row.message);
        EXPECT_EQ(problem.recovery(), row.recovery);
        // Holds for every row: whichever step answers, the original text must survive as the
        // detail.
        EXPECT_EQ(problem.underlying(), text);
        EXPECT_EQ(problem.text(), row.message);
    }
}

// The emulator's complaint about a file names the file, where it is and why, in our words; its
// own option text stays only as the detail behind the problem.
TEST(VMErrorExplainer, AFileTheEmulatorCouldntOpenIsNamed)
{
    // Used both in the input and in the expected sentence, so the two can't drift apart.
    const std::string disk = "/home/ann/VMs/Box.quillmoor/Disk.img";
    // Without a value, `said` means the text isn't recognised as a file that couldn't be opened.
    struct Row {
        const char* what;
        std::string text;
        std::optional<std::string> said;
    };
    // For the path with a quote and a colon, the "'s: " inside Bob's isn't the separator, which is
    // a quote followed directly by a colon and a space; the match is the one after Disk.img. The
    // rows without a result each stop at a different check: nothing left after trimming, a
    // separator at position 0, no opening phrase at all, and no separator.
    const Row rows[] = {
        { "the engine's disk option",
            "The virtual machine couldn't start: -drive file=" + disk
                + ",format=raw,if=none,id=disk0,cache.direct=off,cache.no-flush=off: Could not open '" + disk
                + "': Permission denied",
            "“Disk.img” couldn't be opened: permission denied. It is at “" + disk + "”." },
        { "a disc outside the VM, a missing file",
            "qemu-system-x86_64: -drive file=/srv/iso/debian 12.iso,media=cdrom: Could not open '/srv/iso/debian "
            "12.iso': No such file or directory\n",
            "“debian 12.iso” couldn't be opened: no such file or directory. It is at “/srv/iso/debian 12.iso”." },
        { "a nested complaint names the file it ends with",
            "Could not open backing file: Could not open '/v/base.qcow2': Read-only file system.",
            "“base.qcow2” couldn't be opened: read-only file system. It is at “/v/base.qcow2”." },
        { "a path with a quote and a colon in it", "Could not open '/v/Bob's: files/Disk.img': Permission denied",
            "“Disk.img” couldn't be opened: permission denied. It is at “/v/Bob's: files/Disk.img”." },
        { "an abbreviation keeps its capitals", "Could not open '/v/Disk.img': VFIO is busy",
            "“Disk.img” couldn't be opened: VFIO is busy. It is at “/v/Disk.img”." },
        { "no reason", "Could not open '/v/Disk.img': ", std::nullopt },
        { "no path", "Could not open '': Permission denied", std::nullopt },
        { "not the emulator's words", "The machine failed.", std::nullopt },
        { "a quote left open", "Could not open '/v/Disk.img", std::nullopt },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(VMErrorExplainer::fileOpenFailure(row.text), row.said);
        // Code 1 has no text of its own, so a row that isn't recognised falls back to the generic
        // problem for start. The title and recovery are therefore the same for all rows, and only
        // the message differs.
        auto problem = VMErrorExplainer::explain("VZErrorDomain", 1, row.text, C::start);
        EXPECT_EQ(problem.title(), "Couldn't Start");
        // Either our sentence or, when there is none, the emulator's text unchanged.
        EXPECT_EQ(problem.message(), row.said.value_or(row.text));
        EXPECT_EQ(problem.underlying(), row.text);
        EXPECT_EQ(problem.recovery(), R::none());
    }
    // A saved state the emulator couldn't resume for want of its disk isn't offered for
    // discarding: that wouldn't open the disk.
    auto restore = VMErrorExplainer::explain("VZErrorDomain", 1, rows[0].text, C::restore);
    EXPECT_EQ(restore.title(), "Couldn't Resume Saved State");
    EXPECT_EQ(restore.message(), *rows[0].said);
    EXPECT_EQ(restore.recovery(), R::none());
}

TEST(VMErrorExplainer, RestoreMessageLengthAndEmptyUnderlyingText)
{
    // The context decides here, not the download domain. The size counts bytes, which equals
    // characters because the message is plain ASCII.
    auto problem = VMErrorExplainer::explain("NSURLErrorDomain", 1, "x", C::restore);
    EXPECT_EQ(problem.message().size(), 155u);

    // An empty detail must stay present and not turn into an absent one.
    auto limit = VMErrorExplainer::explain("VZErrorDomain", 6, "", C::start);
    // Stops the test when the value is missing, since the next line dereferences it.
    ASSERT_TRUE(limit.underlying().has_value());
    EXPECT_EQ(*limit.underlying(), "");
    // A copy of the shared problem; setting the detail on it leaves the shared one alone.
    auto expected = VMProblem::tooManyMacVMs();
    expected.setUnderlying(std::string());
    EXPECT_EQ(limit, expected);
    // Fails if explain wrote its detail into the shared problem instead of into a copy.
    EXPECT_EQ(VMProblem::tooManyMacVMs().underlying(), std::nullopt);
}

TEST(VMErrorExplainer, GenericProblemByContext)
{
    // Lists all the contexts. A new one needs a row here, as the loop can't notice that it is
    // missing.
    const std::pair<C, const char*> rows[]
        = { { C::start, "Couldn't Start" }, { C::run, "The VM Stopped Unexpectedly" },
              { C::stop, "Couldn't Shut Down" }, { C::pause, "Couldn't Pause" }, { C::resume, "Couldn't Resume" },
              { C::save, "Couldn't Suspend" }, { C::restore, "Couldn't Resume Saved State" },
              { C::install, "Installation Failed" }, { C::configure, "These Settings Won't Work" } };
    for (auto [context, title] : rows) {
        auto problem = VMErrorExplainer::genericProblem(context, "detail");
        EXPECT_EQ(problem.title(), title);
        EXPECT_EQ(problem.message(), "detail");
        EXPECT_EQ(problem.underlying(), "detail");
        // Installing is the only context whose generic problem offers a retry. Restore offers
        // nothing here; the offer to discard comes from explain.
        EXPECT_EQ(problem.recovery(), context == C::install ? R::retry() : R::none());
    }
}

TEST(VMErrorExplainer, CodesFromRawValues)
{
    // The upper ends of both ranges.
    EXPECT_EQ(VMErrorExplainer::codeFromRawValue(12), VMErrorExplainer::Code::restore);
    EXPECT_EQ(VMErrorExplainer::codeFromRawValue(10007), VMErrorExplainer::Code::installationFailed);
    // Values just outside the ranges: 0 and -1 lie below the first, 13 and 10000 are the ends of
    // the gap between them, and 10008 is past the second.
    for (int64_t value : { 0, 13, 10000, 10008, -1 })
        EXPECT_EQ(VMErrorExplainer::codeFromRawValue(value), std::nullopt) << value;
}

// A known version goes into the title, and without one the title says "This macOS". The recovery
// carries both the button's title and the address to open.
TEST(VMProblem, GuestMacOSTooNewTitles)
{
    auto named = VMProblem::guestMacOSTooNew("15.2");
    EXPECT_EQ(named.title(), "macOS 15.2 Can't Run Here Yet");
    EXPECT_EQ(VMProblem::guestMacOSTooNew(std::nullopt).title(), "This macOS Can't Run Here Yet");
    EXPECT_EQ(named.recovery().kind, R::Kind::openURL);
    EXPECT_EQ(named.recovery().title, "Open Apple Developer Downloads");
    EXPECT_EQ(named.recovery().url, VMProblem::developerDownloadsURL());
    EXPECT_FALSE(named.recovery().url.empty());
    // No detail exists until a caller sets one.
    EXPECT_EQ(named.underlying(), std::nullopt);
}

TEST(VMProblem, DeveloperDownloadsURLIsASettingWithTheDefault)
{
    // A store of its own, passed in, so the values set here don't touch the application's
    // preferences.
    MemoryPreferences preferences;
    EXPECT_EQ(VMProblem::developerDownloadsURL(preferences), "https://developer.apple.com/download/");
    preferences.setValue("endpoints.developerDownloadsURL", "https://mirror.example/downloads/");
    EXPECT_EQ(VMProblem::developerDownloadsURL(preferences), "https://mirror.example/downloads/");
    // None of these may be used as an address: a number isn't text, and file: and javascript:
    // aren't web schemes. The mirror was set just before, so getting the default back also shows
    // that an earlier value isn't kept when a bad one replaces it.
    for (auto ignored : { Json(42), Json("file:///etc/passwd"), Json("javascript:alert(1)"), Json("") }) {
        preferences.setValue("endpoints.developerDownloadsURL", ignored);
        EXPECT_EQ(VMProblem::developerDownloadsURL(preferences), "https://developer.apple.com/download/") << ignored;
    }
    // The application's value is made once and kept.
    EXPECT_EQ(&VMProblem::developerDownloadsURL(), &VMProblem::developerDownloadsURL());
}

TEST(VMProblem, EqualityHashAndMessageAsErrorText)
{
    VMProblem a("T", "M", R::openURL("Open", "https://a"), std::nullopt);
    VMProblem b = a;
    EXPECT_EQ(a, b);
    // An empty detail and no detail are different values, so this alone makes the two unequal.
    b.setUnderlying(std::string());
    EXPECT_NE(a, b);
    VMProblem c = a;
    // Only the address differs from `a`, so equality has to look inside the recovery too.
    c.setRecovery(R::openURL("Open", "https://b"));
    EXPECT_NE(a, c);
    // The second `a` is dropped as a duplicate, which leaves three. That needs equal problems to
    // have equal hashes.
    std::unordered_set<VMProblem> set { a, b, c, a };
    EXPECT_EQ(set.size(), 3u);

    // A problem thrown as an error reads as its message, also after the message changed.
    c.setMessage("Changed.");
    try {
        // Catching by the base type shows that a problem can be handled by code that knows only
        // Error. The text must be the one set last, so what() can't rely on a string kept from
        // construction.
        throw c;
    } catch (const Error& error) {
        EXPECT_EQ(error.text(), "Changed.");
        EXPECT_STREQ(error.what(), "Changed.");
    }
}

TEST(VMProblem, TooManyMacVMsIsMadeOnceAcrossThreads)
{
    // Sized before any thread starts. Each thread writes only its own element and the vector never
    // grows, so no lock is needed.
    std::vector<const VMProblem*> seen(8);
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop goes on changing it while the threads run.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &VMProblem::tooManyMacVMs(); });
    // All threads must be done before the pointers are read below.
    for (auto& thread : threads)
        thread.join();
    for (auto* problem : seen)
        EXPECT_EQ(problem, seen.front());
}

// A disk that filled is named unless it is the one holding the VMs.
TEST(VMErrorExplainer, AFullDiskOtherThanTheVMsOneIsNamed)
{
    // The process id keeps test runs going on at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() / ("explainer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "Library");
    // "Exports" is never created, so the search climbs from it to `folder`, which is on the same
    // device as "Library". That gives the text without a place.
    auto same = VMErrorExplainer::diskFullWriting(folder / "Exports" / "A.quillmoorarchive", folder / "Library", "x");
    EXPECT_EQ(same.title(), "Disk Full");
    EXPECT_EQ(same.message(), "The disk holding your VMs is full. Free some space, then try again.");
    // /proc is a file system of its own wherever the library is.
    auto other = VMErrorExplainer::diskFullWriting("/proc/none/A.quillmoorarchive", folder / "Library", "write failed");
    EXPECT_EQ(other.title(), "Disk Full");
    EXPECT_EQ(other.message(), "The disk at \u201C/proc\u201D is full. Free some space there, then try again.");
    EXPECT_EQ(other.underlying(), std::optional<std::string>("write failed"));
    // Reached even when an expectation above has failed, since those don't end the test.
    std::filesystem::remove_all(folder);
}
