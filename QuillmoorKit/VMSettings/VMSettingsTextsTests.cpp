/*
 * Checks the settings texts against reviews filled in by hand, so no validator runs and each case
 * holds exactly the fields, messages and flags it names. The expected strings are written out in
 * full, which means that a change of wording in the texts has to be made here as well. Several
 * cases combine conditions that compete, such as a failed save beside an error, to pin down which
 * one wins.
 */
#include "QuillmoorKit/VMSettings/VMSettingsTexts.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using Severity = VMSettingsMessage::Severity;
    using Field = VMSettingsField;

    // Leaves `diskGrowth` unset; a test that needs a growth assigns it afterwards.
    VMSettingsReview reviewWith(
        std::vector<Field> changed, std::vector<VMSettingsMessage> messages, bool discards = false)
    {
        VMSettingsReview review;
        review.changedFields = std::move(changed);
        review.messages = std::move(messages);
        review.discardsSavedState = discards;
        return review;
    }

    TEST(VMSettingsTexts, FieldLinesJoinAllMessagesInTheMostSevereColour)
    {
        // Only memory counts as changed, though disk and cpu carry messages too. That lets the
        // same review show that field lines ignore what changed while section marks depend on it.
        auto review = reviewWith({ Field::memory },
            { { Field::memory, Severity::warning, "Keep it under 14 GB so macOS has room." },
                { Field::memory, Severity::error, "Shut down to change." },
                { Field::disk, Severity::note, "Then extend the partition inside the VM to use the new space." },
                { Field::cpu, Severity::error, "Needs at least 1 core." } });
        struct Case {
            Field field;
            std::optional<VMSettingsTexts::FieldLine> line;
        };
        // Memory has a warning before an error, so its line must keep the order of the messages
        // and still take the graver severity. Name has no message and must give no line at all,
        // not an empty one.
        for (auto& [field, line] : std::vector<Case> {
                 { Field::memory,
                     VMSettingsTexts::FieldLine {
                         "Keep it under 14 GB so macOS has room. Shut down to change.", Severity::error } },
                 { Field::disk,
                     VMSettingsTexts::FieldLine {
                         "Then extend the partition inside the VM to use the new space.", Severity::note } },
                 { Field::cpu, VMSettingsTexts::FieldLine { "Needs at least 1 core.", Severity::error } },
                 { Field::name, std::nullopt } })
            EXPECT_EQ(VMSettingsTexts::fieldLine(review, field), line) << toString(field);

        // An error on a field that did not change shows under it but marks nothing.
        EXPECT_TRUE(VMSettingsTexts::isMarked(review, VMSettingsSection::hardware));
        // The same messages with only notes changed: the memory and cpu errors are still in the
        // review, but neither belongs to a changed field.
        EXPECT_FALSE(
            VMSettingsTexts::isMarked(reviewWith({ Field::notes }, review.messages), VMSettingsSection::hardware));
        // The error that counts here is on memory, which is not one of the drives section's
        // fields.
        EXPECT_FALSE(VMSettingsTexts::isMarked(review, VMSettingsSection::drives));
    }

    TEST(VMSettingsTexts, BannerTakesTheFirstThatHolds)
    {
        // Holds an error and a discard at once, so each banner below shows which condition comes
        // first: the save error over both, then the error over the discard.
        auto failing = reviewWith({ Field::cpu }, { { Field::cpu, Severity::error, "Shut down to change." } }, true);
        auto discarding = reviewWith({ Field::cpu }, {}, true);
        using Kind = VMSettingsTexts::Banner::Kind;
        EXPECT_EQ(VMSettingsTexts::banner(std::string("Couldn't save: disk full"), failing)->kind, Kind::saveError);
        // The save error is shown word for word; the banner adds no prefix, so the caller's text
        // must carry its own.
        EXPECT_EQ(VMSettingsTexts::banner(std::string("Couldn't save: disk full"), failing)->text,
            "Couldn't save: disk full");
        EXPECT_EQ(VMSettingsTexts::banner(std::nullopt, failing)->text, "Fix the marked settings to save.");
        EXPECT_EQ(VMSettingsTexts::banner(std::nullopt, discarding)->text, "Saving discards the suspended state.");
        EXPECT_EQ(VMSettingsTexts::banner(std::nullopt, discarding)->symbol, "moon.zzz");
        // An unchanged field's error never reaches the banner.
        EXPECT_FALSE(VMSettingsTexts::banner(
            std::nullopt, reviewWith({}, { { Field::cpu, Severity::error, "Needs at least 1 core." } })));
    }

    // Both conditions are needed: hardware gives a note only while the VM is active, and sharing
    // and drives give none even then, as they hold no locked fields.
    TEST(VMSettingsTexts, ShutDownNoteOnlyForActiveVMsInLockedSections)
    {
        EXPECT_EQ(VMSettingsTexts::shutDownNote(VMSettingsSection::hardware, true, "Debian"),
            std::optional<std::string>("Shut down “Debian” to change these settings."));
        EXPECT_FALSE(VMSettingsTexts::shutDownNote(VMSettingsSection::hardware, false, "Debian"));
        EXPECT_FALSE(VMSettingsTexts::shutDownNote(VMSettingsSection::sharing, true, "Debian"));
        EXPECT_FALSE(VMSettingsTexts::shutDownNote(VMSettingsSection::drives, true, "Debian"));
    }

    TEST(VMSettingsTexts, SaveConfirmationNamesEachConsequence)
    {
        auto grows = reviewWith({ Field::disk }, {});
        grows.diskGrowth = DiskGrowth { 64, 100 };
        // A changed field alone needs no question; only a discard or a disk growth does.
        EXPECT_FALSE(VMSettingsTexts::saveConfirmation(reviewWith({ Field::cpu }, {}), "Debian"));
        auto alert = VMSettingsTexts::saveConfirmation(grows, "Debian");
        ASSERT_TRUE(alert);
        // The expected name sits between U+2068 and U+2069, the invisible marks that isolate its
        // text direction.
        EXPECT_EQ(alert->messageText, "Save Changes to “\u2068Debian\u2069”?");

        // Adds a discard to the same growth, so the alert must carry both paragraphs, the discard
        // first and a blank line between them.
        grows.discardsSavedState = true;
        alert = VMSettingsTexts::saveConfirmation(grows, "Debian");
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->style, Alert::Style::warning);
        EXPECT_EQ(alert->informativeText,
            "It is suspended. Saving discards the saved state, so it starts fresh and unsaved work in it is lost.\n\n"
            "The disk grows from 64 GB to 100 GB. Disks can't shrink later.");
        EXPECT_EQ(alert->buttons, (std::vector<Alert::Button> { { "Discard and Save", true }, { "Cancel", false } }));
    }

    TEST(VMSettingsTexts, ClosePromptAnswersFollowTheButtonsItShowed)
    {
        // Three buttons when the changes can be saved. When they can't, Save is left out and the
        // remaining buttons move up by one, which is why the answers below depend on `canApply`.
        auto savable = VMSettingsTexts::closePrompt("Debian", true);
        EXPECT_EQ(savable.messageText, "Save Changes to “\u2068Debian\u2069” Settings?");
        EXPECT_EQ(savable.buttons.size(), 3u);
        auto blocked = VMSettingsTexts::closePrompt("Debian", false);
        EXPECT_EQ(blocked.informativeText,
            "Some changes can't be saved yet. Fix the highlighted fields, or close without saving.");
        using Answer = VMSettingsTexts::CloseAnswer;
        // The same index gives different answers: button 0 is save here but dontSave when the
        // changes can't be saved, and button 1 is dontSave here but cancel there.
        EXPECT_EQ(VMSettingsTexts::closeAnswer(true, 0), Answer::save);
        EXPECT_EQ(VMSettingsTexts::closeAnswer(true, 1), Answer::dontSave);
        EXPECT_EQ(VMSettingsTexts::closeAnswer(true, 2), Answer::cancel);
        // The VM may stop while the prompt is up: its first button still means Don't Save.
        EXPECT_EQ(VMSettingsTexts::closeAnswer(false, 0), Answer::dontSave);
        EXPECT_EQ(VMSettingsTexts::closeAnswer(false, 1), Answer::cancel);
        EXPECT_EQ(VMSettingsTexts::windowTitle("Debian"), "Debian Settings");
    }

}
}
