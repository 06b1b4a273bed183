#include "QuillmoorKit/Control/ControlLinkPolicy.h"
#include "QuillmoorKit/Control/QuillmoorURL.h"

#include <gtest/gtest.h>

using namespace qm;
using URLKind = QuillmoorURLErrorKind;

TEST(QuillmoorURL, Parse)
{
    struct Row {
        const char* url;
        ControlCommand command;
        const char* vm;
        bool headless;
    };
    const Row rows[] = {
        { "QUILLMOOR://Start?name=Web", ControlCommand::start, "Web", false },
        { "quillmoor:start?name=Web", ControlCommand::start, "Web", false },
        { "quillmoor://start/?name=Web", ControlCommand::start, "Web", false },
        { "quillmoor:///shutdown/?name=Web", ControlCommand::stop, "Web", false },
        { "quillmoor://stop?NAME=Web", ControlCommand::stop, "Web", false },
        { "quillmoor://stop?name&id=Web", ControlCommand::stop, "Web", false },
        { "quillmoor://open?vm=Web&id=Other&name=%20Caf%C3%A9%20+1%0A", ControlCommand::open, "Café +1", false },
        { "quillmoor://pause?name=Web&headless=yes", ControlCommand::pause, "Web", false },
        { "quillmoor://start?name=Web&headless=TRUE", ControlCommand::start, "Web", true },
        { "quillmoor://start?name=Web&headless=1&headless=no", ControlCommand::start, "Web", true },
        { "quillmoor://resume?name=a%26b%3Dc#fragment", ControlCommand::resume, "a&b=c", false },
        { "quillmoor://suspend?name=Web&force=1&disposable=1", ControlCommand::suspend, "Web", false },
    };
    for (const Row& row : rows) {
        try {
            ControlRequest expected = ControlRequest::make(row.command, row.vm);
            expected.headless = row.headless;
            EXPECT_EQ(QuillmoorURL::parse(row.url), expected) << row.url;
        } catch (const QuillmoorURLError& error) {
            ADD_FAILURE() << row.url << ": " << error.message();
        }
    }
}

TEST(QuillmoorURL, Refusals)
{
    struct Row {
        const char* url;
        URLKind kind;
        const char* message;
    };
    const Row rows[] = {
        { "https://start?name=Web", URLKind::notQuillmoor, "This isn't a Quillmoor link." },
        { "start?name=Web", URLKind::notQuillmoor, "This isn't a Quillmoor link." },
        { "", URLKind::notQuillmoor, "This isn't a Quillmoor link." },
        { "quillmoor://delete?name=Web", URLKind::deletingRefused,
            "Links can't delete VMs. Delete it in Quillmoor or with “quillmoor delete”." },
        { "quillmoor:Destroy", URLKind::deletingRefused,
            "Links can't delete VMs. Delete it in Quillmoor or with “quillmoor delete”." },
        { "quillmoor://Reboot?name=Web", URLKind::unknownAction, "Quillmoor links can't “reboot”." },
        { "quillmoor://list", URLKind::unknownAction, "Quillmoor links can't “list”." },
        { "quillmoor://ip?name=Web", URLKind::unknownAction, "Quillmoor links can't “ip”." },
        { "quillmoor://stop", URLKind::missingVM, "The link doesn't say which VM to use." },
        { "quillmoor://stop?name=%20%20", URLKind::missingVM, "The link doesn't say which VM to use." },
        { "quillmoor://stop?name=Web&x=%zz", URLKind::missingVM, "The link doesn't say which VM to use." },
    };
    for (const Row& row : rows) {
        try {
            QuillmoorURL::parse(row.url);
            ADD_FAILURE() << row.url << " was accepted";
        } catch (const QuillmoorURLError& error) {
            EXPECT_EQ(error.kind(), row.kind) << row.url;
            EXPECT_EQ(error.message(), row.message) << row.url;
        }
    }
}

TEST(QuillmoorURL, MakeRoundTrips)
{
    EXPECT_EQ(QuillmoorURL::make("start", "My VM & Co"), "quillmoor://start?name=My%20VM%20%26%20Co");
    EXPECT_EQ(QuillmoorURL::parse(*QuillmoorURL::make("open", "Café+=?#/")).vm, "Café+=?#/");
    EXPECT_EQ(QuillmoorURL::make("st art", "x"), std::nullopt);
    EXPECT_EQ(QuillmoorURL::make("", "x"), std::nullopt);
}

TEST(ControlLinkPolicy, Actions)
{
    using Action = ControlLinkAction;
    auto refused = [](std::string text) { return Action { Action::Refused { std::move(text) } }; };
    auto request = [](ControlCommand command) { return ControlRequest::make(command, "Web"); };
    ControlRequest disposable = request(ControlCommand::start);
    disposable.disposable = true;

    EXPECT_EQ(ControlLinkPolicy::action(disposable, "Web", false),
        refused("Links can't start a VM without saving changes. Use Quillmoor or the quillmoor tool."));
    for (ControlCommand command :
        { ControlCommand::list, ControlCommand::open, ControlCommand::snapshotList, ControlCommand::ip })
        EXPECT_EQ(ControlLinkPolicy::action(request(command), "Web", true), Action { Action::ReadOnly {} });
    EXPECT_EQ(ControlLinkPolicy::action(request(ControlCommand::clone), "Web", false),
        refused("Links can't clone VMs. Use Quillmoor or the quillmoor tool."));
    for (ControlCommand command : { ControlCommand::set, ControlCommand::exportVM, ControlCommand::importVM })
        EXPECT_EQ(ControlLinkPolicy::action(request(command), "Web", false),
            refused("Links can't change, export or import VMs. Use Quillmoor or the quillmoor tool."));
    EXPECT_EQ(ControlLinkPolicy::action(request(ControlCommand::deleteVM), "Web", false),
        refused("Links can't delete VMs. Delete it in Quillmoor or with “quillmoor delete”."));
    for (ControlCommand command : { ControlCommand::start, ControlCommand::stop, ControlCommand::suspend,
             ControlCommand::pause, ControlCommand::resume, ControlCommand::snapshotCreate,
             ControlCommand::snapshotRestore, ControlCommand::snapshotDelete }) {
        EXPECT_EQ(ControlLinkPolicy::action(request(command), "Web", false), Action { Action::StateChanging {} });
        EXPECT_EQ(ControlLinkPolicy::action(request(command), "Base", true),
            refused("“\u2068Base\u2069” is a template, and links can't use templates. Start it from Quillmoor."));
    }
}

TEST(ControlLinkPolicy, ConfirmationsAndGrace)
{
    struct Row {
        ControlRequest request;
        ControlLinkConfirmation expected;
    };
    auto with = [](ControlCommand command, auto change) {
        ControlRequest request = ControlRequest::make(command, "Web");
        change(request);
        return request;
    };
    auto plain = [](ControlRequest&) {};
    auto ask = [](std::string title, std::string confirm, bool destructive = false) {
        return ControlLinkConfirmation { std::move(title), "Requested by a link.", std::move(confirm), destructive };
    };
    const Row rows[] = {
        { with(ControlCommand::start, plain), ask("Start “\u2068Web\u2069”?", "Start") },
        { with(ControlCommand::start, [](ControlRequest& r) { r.headless = true; }),
            ask("Start “\u2068Web\u2069” in the Background?", "Start") },
        { with(ControlCommand::stop, plain), ask("Stop “\u2068Web\u2069”?", "Stop") },
        { with(ControlCommand::stop, [](ControlRequest& r) { r.force = true; }),
            ask("Force Stop “\u2068Web\u2069”?", "Force Stop", true) },
        { with(ControlCommand::suspend, plain), ask("Suspend “\u2068Web\u2069”?", "Suspend") },
        { with(ControlCommand::pause, plain), ask("Pause “\u2068Web\u2069”?", "Pause") },
        { with(ControlCommand::resume, plain), ask("Resume “\u2068Web\u2069”?", "Resume") },
        { with(ControlCommand::open, plain), ask("Open “\u2068Web\u2069”?", "Open") },
        { with(ControlCommand::clone, plain), ask("Clone “\u2068Web\u2069”?", "Clone") },
        { with(ControlCommand::snapshotCreate, plain), ask("Take a Snapshot of “\u2068Web\u2069”?", "Take Snapshot") },
        { with(ControlCommand::snapshotRestore, [](ControlRequest& r) { r.argument = "Before"; }),
            ask("Restore “\u2068Web\u2069” to “\u2068Before\u2069”?", "Restore") },
        { with(ControlCommand::snapshotRestore, plain), ask("Restore “\u2068Web\u2069” to the snapshot?", "Restore") },
        { with(ControlCommand::snapshotDelete, plain),
            ask("Delete the snapshot of “\u2068Web\u2069”?", "Delete", true) },
        { with(ControlCommand::set, plain), ask("Change the Settings of “\u2068Web\u2069”?", "Change") },
        { with(ControlCommand::exportVM, plain), ask("Export “\u2068Web\u2069”?", "Export") },
        { with(ControlCommand::importVM, plain), ask("Import a VM?", "Import") },
        { with(ControlCommand::deleteVM, [](ControlRequest& r) { r.removal = VMRemovalMode::trash; }),
            ask("Move “\u2068Web\u2069” to the Trash?", "Move to Trash", true) },
        { with(ControlCommand::deleteVM, plain), ask("Delete “\u2068Web\u2069” Permanently?", "Delete", true) },
        { with(ControlCommand::ip, plain), ask("Continue?", "Continue") },
    };
    for (const Row& row : rows)
        EXPECT_EQ(ControlLinkPolicy::confirmation(row.request, "Web"), row.expected) << row.expected.title;

    auto now = ControlLinkPolicy::Clock::now();
    using std::chrono::milliseconds;
    EXPECT_TRUE(ControlLinkPolicy::skipsConfirmation(true, now - milliseconds(2000), now));
    EXPECT_TRUE(ControlLinkPolicy::skipsConfirmation(true, now - milliseconds(1500), now));
    EXPECT_FALSE(ControlLinkPolicy::skipsConfirmation(true, now - milliseconds(1000), now));
    EXPECT_FALSE(ControlLinkPolicy::skipsConfirmation(false, now - milliseconds(5000), now));
    EXPECT_FALSE(ControlLinkPolicy::skipsConfirmation(true, std::nullopt, now));

    ControlLinkAction changing { ControlLinkAction::StateChanging {} };
    EXPECT_TRUE(ControlLinkPolicy::needsConfirmation(changing, false));
    EXPECT_FALSE(ControlLinkPolicy::needsConfirmation(changing, true));
    EXPECT_FALSE(ControlLinkPolicy::needsConfirmation(ControlLinkAction { ControlLinkAction::ReadOnly {} }, false));
}

TEST(ControlLinkPolicy, NamesFromALinkCantReorderTheQuestion)
{
    // A right-to-left override in the VM's name or the link's snapshot stays inside its quotes.
    auto request = ControlRequest::make(ControlCommand::snapshotDelete, "x");
    request.argument = "\u202Egnp.exe";
    EXPECT_EQ(ControlLinkPolicy::confirmation(request, "Web\u202E").title,
        "Delete \u201C\u2068\u202Egnp.exe\u2069\u201D of \u201C\u2068Web\u202E\u2069\u201D?");
}
