/*
 * Checks the argument parser with two tables: one pairs typed words with the invocation they must
 * produce, the other with the exact error text and topic. Small helpers build the expected
 * requests, and the loops run each row through CLIParser::parse and compare whole values, so a
 * field set by mistake fails a row just as a missing one does. The last three tests call the
 * on/off, display size and archive path functions directly. They pass literal paths as arguments,
 * so the expected results don't depend on the machine running them.
 */
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Control/CLIParser.h"
#include "QuillmoorKit/Control/CLIValue.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

using Words = std::vector<std::string>;

// The default format matters to the table: a row that leaves it out also checks that the parser
// chose text when the words named no format.
CLIInvocation request(ControlRequest request, CLIOutputFormat format = CLIOutputFormat::text)
{
    return CLIInvocation { CLIInvocation::Request { std::move(request), format } };
}

// Leaving out the argument and passing a blank one are different expectations. “clone web” must
// carry no argument at all, while exporting to two spaces must carry those two spaces.
ControlRequest vmRequest(ControlCommand command, std::string vm, std::optional<std::string> argument = std::nullopt)
{
    ControlRequest built = ControlRequest::make(command, std::move(vm));
    built.argument = std::move(argument);
    return built;
}

// The VM name goes in exactly as given, so a row can expect the spaces around it to survive.
ControlRequest setRequest(std::string vm, VMSettingsChangeSet changes)
{
    ControlRequest built = ControlRequest::make(ControlCommand::set, std::move(vm));
    built.settings = changes;
    return built;
}

// Takes a plain function pointer, so the lambdas in the rows must not capture anything. Fields the
// lambda leaves alone keep their defaults, and the comparison then proves that the parser didn't
// touch those settings.
VMSettingsChangeSet changes(void (*fill)(VMSettingsChangeSet&))
{
    VMSettingsChangeSet value;
    fill(value);
    return value;
}

// Brackets show where each word starts and ends in a failure message. The words “start” and two
// spaces print as “[start][  ]”, where a plain join would hide the blank word.
std::string joined(const Words& words)
{
    std::string text;
    for (const auto& word : words)
        text += "[" + word + "]";
    return text;
}

}

TEST(CLIParser, Invocations)
{
    // These requests need a field that vmRequest doesn't take, so they are built ahead of the
    // table. The headless one is matched with “--headless=no”: the presence of the flag is what
    // counts, and the text after the equals sign doesn't turn it off.
    ControlRequest headless = vmRequest(ControlCommand::start, "vm");
    headless.headless = true;
    ControlRequest disposable = vmRequest(ControlCommand::start, "web");
    disposable.disposable = true;
    ControlRequest forced = vmRequest(ControlCommand::stop, "vm");
    forced.force = true;
    ControlRequest trash = vmRequest(ControlCommand::deleteVM, "web");
    trash.removal = VMRemovalMode::trash;
    trash.keepInstaller = true;
    // Leaves keepInstaller at its default. Two rows expect this value, “--permanently” and
    // “--permanently=no”, because here too the flag counts by being present.
    ControlRequest permanent = vmRequest(ControlCommand::deleteVM, "web");
    permanent.removal = VMRemovalMode::permanent;
    auto json = CLIOutputFormat::json;

    // One command line and the complete invocation it must give, including the output format.
    struct Row {
        Words words;
        CLIInvocation expected;
    };
    // Some rules show only when rows are compared. The last of several repeated options wins:
    // “--json --format=text” gives text, and users a then b give b. A word after “--” is taken
    // literally, so “-odd-name” can be a VM. For ssh, “admin@web” splits into user and VM, but
    // with “-l root” the whole text stays the name. The start command trims its VM name, while
    // clone keeps the spaces in “ copy ”.
    const Row rows[] = {
        { {}, CLIInvocation { CLIInvocation::Help {} } },
        { { "help", "start", "extra" }, CLIInvocation { CLIInvocation::Help { "start" } } },
        { { "-h" }, CLIInvocation { CLIInvocation::Help {} } },
        { { "--help", "ssh" }, CLIInvocation { CLIInvocation::Help { "ssh" } } },
        { { "-v", "whatever" }, CLIInvocation { CLIInvocation::Version {} } },
        { { "version" }, CLIInvocation { CLIInvocation::Version {} } },
        { { "list", "--json" }, request(ControlRequest::make(ControlCommand::list), json) },
        { { "ls", "--format", "JSON" }, request(ControlRequest::make(ControlCommand::list), json) },
        { { "ls", "--json", "--format=text" }, request(ControlRequest::make(ControlCommand::list)) },
        { { "start", "vm", "--headless=no" }, request(headless) },
        { { "start", "--disposable", "web" }, request(disposable) },
        { { "start", "--", "-odd-name" }, request(vmRequest(ControlCommand::start, "-odd-name")) },
        { { "start", "  web  " }, request(vmRequest(ControlCommand::start, "web")) },
        { { "stop", "vm", "-f" }, request(forced) },
        { { "stop", "vm", "--force" }, request(forced) },
        { { "suspend", "vm" }, request(vmRequest(ControlCommand::suspend, "vm")) },
        { { "pause", "vm", "--json" }, request(vmRequest(ControlCommand::pause, "vm"), json) },
        { { "resume", "vm" }, request(vmRequest(ControlCommand::resume, "vm")) },
        { { "open", "vm" }, request(vmRequest(ControlCommand::open, "vm")) },
        { { "ip", "vm" }, request(vmRequest(ControlCommand::ip, "vm")) },
        { { "clone", "web", " copy " }, request(vmRequest(ControlCommand::clone, "web", " copy ")) },
        { { "clone", "web" }, request(vmRequest(ControlCommand::clone, "web")) },
        { { "snapshot", "create", "web" }, request(vmRequest(ControlCommand::snapshotCreate, "web")) },
        { { "snapshots", "take", "web", "Before" },
            request(vmRequest(ControlCommand::snapshotCreate, "web", "Before")) },
        { { "snapshot", "ls", "web", "--json" }, request(vmRequest(ControlCommand::snapshotList, "web"), json) },
        { { "snapshot", "revert", "web", "s1" }, request(vmRequest(ControlCommand::snapshotRestore, "web", "s1")) },
        { { "snapshot", "rm", "web", "s1" }, request(vmRequest(ControlCommand::snapshotDelete, "web", "s1")) },
        { { "ssh", "admin@web" }, CLIInvocation { CLIInvocation::SSH { "web", "admin", {} } } },
        { { "ssh", "-l", "root", "admin@web" }, CLIInvocation { CLIInvocation::SSH { "admin@web", "root", {} } } },
        { { "ssh", "web", "--user", "a", "--user", "b", "--", "-p", "2222", "uptime" },
            CLIInvocation { CLIInvocation::SSH { "web", "b", { "-p", "2222", "uptime" } } } },
        { { "ssh", "web", "--", "--json" },
            CLIInvocation { CLIInvocation::SSH { "web", std::nullopt, { "--json" } } } },
        { { "rm", "web", "--to-trash", "--keep-installer" }, request(trash) },
        { { "delete", "web", "--permanently" }, request(permanent) },
        { { "remove", "web", "--permanently=no" }, request(permanent) },
        { { "status", "Dev", "--format", "text" }, CLIInvocation { CLIInvocation::Status { "Dev" } } },
        { { "info", "Dev", "--json" }, CLIInvocation { CLIInvocation::Status { "Dev", json } } },
        { { "set", "Dev", "--cpus", "4", "--memory", "8G" },
            request(setRequest("Dev", changes([](VMSettingsChangeSet& c) {
                c.cpus = 4;
                // Memory counts in steps of 1024: 8G is 8 × 1024 = 8192 MB.
                c.memoryMB = 8192;
            }))) },
        { { "config", "Dev", "--cpus=4" },
            request(setRequest("Dev", changes([](VMSettingsChangeSet& c) { c.cpus = 4; }))) },
        { { "configure", "Dev", "--memory=8.5", "--disk", "1T" },
            request(setRequest("Dev", changes([](VMSettingsChangeSet& c) {
                // A memory size without a unit is in gigabytes and may have a fraction: 8.5 × 1024
                // = 8704 MB.
                c.memoryMB = 8704;
                // Disk sizes step by 1000, unlike memory, so 1T is 1000 GB and not 1024.
                c.diskGB = 1000;
            }))) },
        { { "set", "Dev", "--cores", " 4\t" },
            request(setRequest("Dev", changes([](VMSettingsChangeSet& c) { c.cpus = 4; }))) },
        { { "set", "Dev", "--cpus", "+4" },
            request(setRequest("Dev", changes([](VMSettingsChangeSet& c) { c.cpus = 4; }))) },
        { { "set", "Dev", "--cpus", "4", "--cpus", "6" },
            request(setRequest("Dev", changes([](VMSettingsChangeSet& c) { c.cpus = 6; }))) },
        { { "set", " Dev ", "--display", "1920 x 1080", "--json" },
            request(setRequest(" Dev ", changes([](VMSettingsChangeSet& c) {
                // Spaces around the “x” are accepted in a size. The VM name in this row keeps its
                // outer spaces, which the start command would have trimmed.
                c.displayWidth = 1920;
                c.displayHeight = 1080;
            })),
                json) },
        { { "set", "Dev", "--resolution=1920×1080" }, request(setRequest("Dev", changes([](VMSettingsChangeSet& c) {
             // The multiplication sign “×” separates width and height just as the letter does.
             c.displayWidth = 1920;
             c.displayHeight = 1080;
         }))) },
        { { "set", "Dev", "--retina", "yes", "--resize=off", "--clipboard", " on ", "--background", "1", "--sound",
              "disabled", "--mic", "ENABLE" },
            request(setRequest("Dev", changes([](VMSettingsChangeSet& c) {
                // Six switches in one command, each with a different spelling of on or off. Case
                // and surrounding spaces don't matter, and the value may follow as its own word or
                // after an equals sign.
                c.retina = true;
                c.autoResize = false;
                c.clipboard = true;
                c.runsInBackground = true;
                c.soundOutput = false;
                c.microphone = true;
            }))) },
        { { "set", "Dev", "--hidpi=ENABLED", "--auto-resize", "no", "--microphone", "false" },
            request(setRequest("Dev", changes([](VMSettingsChangeSet& c) {
                // The same fields reached through other option names: --hidpi for --retina,
                // --auto-resize for --resize and --microphone for --mic.
                c.retina = true;
                c.autoResize = false;
                c.microphone = false;
            }))) },
        { { "set", "Dev", "--sound", "off", "--discard-saved-state=no" },
            request(setRequest("Dev", changes([](VMSettingsChangeSet& c) {
                c.soundOutput = false;
                // True in spite of “=no”, since this option is a flag and not an on/off setting.
                // It needs a real change beside it, here the sound; on its own the command is
                // refused, as the error table shows.
                c.discardSavedState = true;
            }))) },
        { { "set", "-", "--sound", "off" },
            request(setRequest("-", changes([](VMSettingsChangeSet& c) { c.soundOutput = false; }))) },
        { { "export", "Dev", "Backups" }, request(vmRequest(ControlCommand::exportVM, "Dev", "Backups")) },
        { { "export", "Dev", "  " }, request(vmRequest(ControlCommand::exportVM, "Dev", "  ")) },
        { { "import", "Dev.quillmoorarchive", "--json" },
            request(vmRequest(ControlCommand::importVM, "", "Dev.quillmoorarchive"), json) },
    };
    for (const Row& row : rows) {
        // The rows are const, so the expected value is copied before it is adjusted. vmRequest
        // must be given some name and the import row passes an empty one; resetting the field
        // makes the expectation “no VM” instead of “a VM with an empty name”, which would compare
        // as different.
        CLIInvocation expected = row.expected;
        // The import request names no VM.
        if (auto* built = std::get_if<CLIInvocation::Request>(&expected.value);
            built && built->request.command == ControlCommand::importVM)
            built->request.vm.reset();
        // Caught per row, so one refused command line is reported with its words and the remaining
        // rows still run.
        try {
            EXPECT_EQ(CLIParser::parse(row.words), expected) << joined(row.words);
        } catch (const CLIUsageError& error) {
            ADD_FAILURE() << joined(row.words) << ": " << error.message();
        }
    }
}

TEST(CLIParser, UsageErrors)
{
    // The topic is empty when parsing fails before a command is recognised, as with “LIST”, since
    // commands are case-sensitive, or with an option placed first. Otherwise it is the command's
    // main name, so an error in “info” carries the topic “status”.
    struct Row {
        Words words;
        std::string message;
        std::optional<std::string> topic;
    };
    // Rows with two possible errors fix which one is reported. With a bad --memory typed before a
    // bad --cpus, the memory message comes first. An option that needs a value takes the next word
    // even when it looks like an option, so “--cpus --memory 8G” complains that “--memory” isn't a
    // number of cores. The ssh user is different: a following “--” counts as a missing name.
    const Row rows[] = {
        { { "LIST" }, "Unknown command “LIST”.", std::nullopt },
        { { "--json", "list" }, "Unknown option “--json”.", std::nullopt },
        { { "list", "--format" }, "“--format” needs json or text.", "list" },
        { { "list", "--format", "--json" }, "Unknown format “--json”. Use json or text.", "list" },
        { { "list", "--format=YAML" }, "Unknown format “YAML”. Use json or text.", "list" },
        { { "list", "extra" }, "Unexpected argument “extra”.", "list" },
        { { "list", "--headless" }, "Unknown option “--headless”.", "list" },
        { { "stop", "vm", "-f=1" }, "Unknown option “-f=1”.", "stop" },
        { { "start", "  " }, "Name the VM.", "start" },
        { { "start" }, "Name the VM.", "start" },
        { { "pause", "vm", "--force" }, "Unknown option “--force”.", "pause" },
        { { "clone", "web", "copy", "extra" }, "Unexpected argument “extra”.", "clone" },
        { { "snapshot" }, "Say what to do: create, list, restore or delete.", "snapshot" },
        { { "snapshot", "list" }, "Name the VM.", "snapshot" },
        { { "snapshot", "frob", "web" }, "Unknown snapshot command “frob”.", "snapshot" },
        { { "snapshot", "restore", "web" }, "Name the snapshot to restore.", "snapshot" },
        { { "snapshot", "delete", "web" }, "Name the snapshot to delete.", "snapshot" },
        { { "snapshot", "list", "web", "extra" }, "Unexpected argument “extra”.", "snapshot" },
        { { "ssh", "@web" }, "The user name is empty.", "ssh" },
        { { "ssh", "admin@" }, "Name the VM.", "ssh" },
        { { "ssh" }, "Name the VM.", "ssh" },
        { { "ssh", "a", "b" }, "Too many arguments.", "ssh" },
        { { "ssh", "web", "-l" }, "“-l” needs a user name.", "ssh" },
        { { "ssh", "web", "--user", "--", "x" }, "“--user” needs a user name.", "ssh" },
        { { "ssh", "web", "--json" }, "Unknown option “--json”. Put ssh options after “--”.", "ssh" },
        { { "delete", "web", "--permanently", "--to-trash" }, "Choose one: --permanently or --to-trash.", "delete" },
        { { "delete", "web" },
            "Say how to delete “web”: --permanently (frees the space now and can't be undone) or --to-trash.",
            "delete" },
        { { "set", "Dev", "--cpus" }, "“--cpus” needs a value.", "set" },
        { { "set", "Dev", "--cpus", "--memory", "8G" }, "“--memory” isn't a number of cores.", "set" },
        { { "set", "Dev", "--cpus", "0" }, "“0” isn't a number of cores.", "set" },
        { { "set", "Dev", "--cpus", "-2" }, "“-2” isn't a number of cores.", "set" },
        { { "set", "Dev", "--cpus", "4.5" }, "“4.5” isn't a number of cores.", "set" },
        { { "set", "Dev", "--cpus=four" }, "“four” isn't a number of cores.", "set" },
        { { "set", "Dev", "--memory", "x", "--cpus", "y" }, "“x” isn't a memory size. Try 8G or 8192M.", "set" },
        { { "set", "Dev", "--disk", "lots" }, "“lots” isn't a disk size. Try 80G or 1T.", "set" },
        { { "set", "Dev", "--display", "1920x" }, "“1920x” isn't a size. Use WIDTHxHEIGHT, like 1920x1080.", "set" },
        { { "set", "Dev", "--display", "x1080" }, "“x1080” isn't a size. Use WIDTHxHEIGHT, like 1920x1080.", "set" },
        { { "set", "Dev", "--display", "1920x1080x1" }, "“1920x1080x1” isn't a size. Use WIDTHxHEIGHT, like 1920x1080.",
            "set" },
        { { "set", "Dev", "--display", "0x1080" }, "“0x1080” isn't a size. Use WIDTHxHEIGHT, like 1920x1080.", "set" },
        { { "set", "Dev", "--display", "1920\tx1080" }, "“1920\tx1080” isn't a size. Use WIDTHxHEIGHT, like 1920x1080.",
            "set" },
        { { "set", "Dev", "--retina", "maybe" }, "Use on or off for “--retina”.", "set" },
        { { "set", "Dev", "--hidpi=maybe" }, "Use on or off for “--hidpi”.", "set" },
        { { "set", "Dev", "--discard-saved-state" }, "Say what to change, for example --cpus 4 or --memory 8G.",
            "set" },
        { { "set", "--cpus", "4" }, "Name the VM.", "set" },
        { { "set", "  ", "--cpus", "4" }, "Name the VM.", "set" },
        { { "set", "Dev", "Other", "--cpus", "4" }, "Unexpected argument “Other”.", "set" },
        { { "set", "Dev", "--format", "json", "--cpus", "4" }, "Unknown option “--format”.", "set" },
        { { "set", "Dev", "-c", "4" }, "Unknown option “-c”.", "set" },
        { { "set", "Dev", "--", "--cpus", "4" }, "Unknown option “--”.", "set" },
        { { "export", "Dev" }, "Say where to save the archive.", "export" },
        { { "export", "Dev", "" }, "Say where to save the archive.", "export" },
        { { "export", "Dev", "a", "b" }, "Unexpected argument “b”.", "export" },
        { { "export" }, "Name the VM.", "export" },
        { { "import" }, "Name the archive or VM to import.", "import" },
        { { "import", "a", "b" }, "Unexpected argument “b”.", "import" },
        { { "info" }, "Name the VM.", "status" },
        { { "status", "Dev", "--headless" }, "Unknown option “--headless”.", "status" },
    };
    for (const Row& row : rows) {
        try {
            CLIParser::parse(row.words);
            // Reached only when parse returns normally, which means that a bad command line got
            // through.
            ADD_FAILURE() << joined(row.words) << " was accepted";
        } catch (const CLIUsageError& error) {
            EXPECT_EQ(error.message(), row.message) << joined(row.words);
            // Compares optionals, so a missing topic and an empty one are not the same.
            EXPECT_EQ(error.topic(), row.topic) << joined(row.words);
        }
    }
}

TEST(CLIValue, OnOffWordsAndDisplaySizes)
{
    // Upper and lower case are equal here, and spaces around the word are ignored.
    for (const char* word : { "on", "YES", " true ", "1", "Enable", "enabled" })
        EXPECT_EQ(CLIValue::boolean(word), true) << word;
    // An empty optional doesn't equal false, so these checks also prove that the word was
    // recognised as “off” and not merely rejected.
    for (const char* word : { "off", "No", "FALSE", "0", "disable", "\tdisabled" })
        EXPECT_EQ(CLIValue::boolean(word), false) << word;
    // Unrecognised words give no value, which lets a caller tell them from “off”. Spaces and tabs
    // are trimmed but a newline is not, so “on” followed by a newline is refused.
    for (const char* word : { "", "maybe", "2", "on\n", "o n" })
        EXPECT_EQ(CLIValue::boolean(word), std::nullopt) << word;

    using Size = std::optional<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(CLIValue::displaySize("1920X1080"), Size({ 1920, 1080 }));
    // Twenty digits don't fit in 64 bits, whose signed limit is about 9.2 × 10^18. The size must
    // be refused, not wrapped round to some other number.
    EXPECT_EQ(CLIValue::displaySize("99999999999999999999x1"), std::nullopt);
}

TEST(CLIArchivePath, Resolve)
{
    // The arguments are the typed path, the working directory and the home directory. A lone “~”
    // is the home directory itself.
    EXPECT_EQ(CLIArchivePath::resolve("~", "/Users/a/work", "/Users/a"), "/Users/a");
    // “..” is worked out in the text: x is dropped again, leaving the file directly under the home
    // directory.
    EXPECT_EQ(CLIArchivePath::resolve("~/x/../y.quillmoorarchive", "/w", "/Users/a"), "/Users/a/y.quillmoorarchive");
    // A slash at the end of the working directory must not become a double slash in the result.
    EXPECT_EQ(CLIArchivePath::resolve("out", "/Users/a/work/", "/Users/a"), "/Users/a/work/out");
    EXPECT_EQ(CLIArchivePath::resolve("./a/./b/", "/w", "/h"), "/w/a/b");
    EXPECT_EQ(CLIArchivePath::resolve("/Volumes/B/x", "/w", "/h"), "/Volumes/B/x");
    // Only “~” alone or before a slash means home. “~user” is an ordinary folder name, resolved
    // against the working directory.
    EXPECT_EQ(CLIArchivePath::resolve("~user/x", "/w", "/h"), "/w/~user/x");
}

TEST(CLIArchivePath, ArchiveURL)
{
    // With true, the path is a folder and the file name is made from the VM's name. With false,
    // the path is the file itself and the VM's name plays no part.
    EXPECT_EQ(CLIArchivePath::archiveURL("/Backups", "Dev", true), "/Backups/Dev.quillmoorarchive");
    // The expected name comes from sanitizedName, so this checks that the name passes through it
    // and that the slash isn't doubled, not which characters it replaces.
    EXPECT_EQ(CLIArchivePath::archiveURL("/Backups/", "a/b: c", true),
        "/Backups/" + VMLibrary::sanitizedName("a/b: c") + ".quillmoorarchive");
    // The extension is recognised in any case and kept as typed, so it isn't added a second time.
    EXPECT_EQ(
        CLIArchivePath::archiveURL("/Backups/dev.QUILLMOORARCHIVE", "Dev", false), "/Backups/dev.QUILLMOORARCHIVE");
    EXPECT_EQ(CLIArchivePath::archiveURL("/w/backup", "Dev", false), "/w/backup.quillmoorarchive");
    // Another extension is kept and the archive's own is added after it, so “old.zip” isn't
    // renamed to “old”.
    EXPECT_EQ(CLIArchivePath::archiveURL("/w/old.zip", "Dev", false), "/w/old.zip.quillmoorarchive");
}
