/*
 * Checks the console in two halves: which bytes a key press turns into, and how the window follows
 * its log, its VM's configuration and its own closing. The windows are never shown; the tests
 * append to the hub's log, or call the window directly, and read back the text and overlay.
 * Preferences are kept in memory, so saved frames do not carry over between runs.
 */
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Samples/ConsoleSamples.h"
#include "Quillmoor/Samples/VMWindowSamples.h"
#include "Quillmoor/VMWindow/ConsoleWindow.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/SerialConsole/SerialConsoleHub.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    // In bytes, nullopt means the key is left to the text view, while an empty string means it is
    // taken but sends nothing, as with Ctrl+[.
    struct Press {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool optionIsMeta;
        std::optional<std::string> bytes;
    };

    TEST(ConsoleTextView, KeysBecomeTheBytesATerminalSends)
    {
        // Widgets need an application object, so this comes before the view is made.
        tarnwell::testApplication();
        ConsoleTextView view;
        // Literals such as "\x1b" "b" are split because a hex escape takes in all the hex digits
        // after it, and "b" is one. Meta is not always one more escape in front: Alt+Left becomes
        // escape and "b", while Alt+F1 keeps its whole sequence after the escape.
        const Press presses[] = {
            { Qt::Key_Return, Qt::NoModifier, "\r", false, "\r" },
            { Qt::Key_Enter, Qt::KeypadModifier, "\r", false, "\r" },
            { Qt::Key_Backspace, Qt::NoModifier, "\b", false, "\x7f" },
            { Qt::Key_C, Qt::ControlModifier, "\x03", false, "\x03" },
            { Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b", false, "" },
            { Qt::Key_B, Qt::AltModifier, "b", true,
                "\x1b"
                "b" },
            { Qt::Key_Left, Qt::AltModifier, "", true,
                "\x1b"
                "b" },
            { Qt::Key_Right, Qt::AltModifier, "", true,
                "\x1b"
                "f" },
            { Qt::Key_F1, Qt::AltModifier, "", true, "\x1b\x1bOP" },
            { Qt::Key_B, Qt::AltModifier, "b", false, "b" },
            { Qt::Key_PageDown, Qt::NoModifier, "", false, "\x1b[6~" },
            { Qt::Key_A, Qt::NoModifier, "a", false, "a" },
            // The Command key (Super) never reaches the guest.
            { Qt::Key_A, Qt::MetaModifier, "a", false, std::nullopt },
            { Qt::Key_Shift, Qt::ShiftModifier, "", false, std::nullopt },
        };
        for (auto& press : presses) {
            QKeyEvent event(QEvent::KeyPress, press.key, press.modifiers, press.text);
            EXPECT_EQ(view.bytesFor(event, press.optionIsMeta), press.bytes) << press.key << " " << press.optionIsMeta;
        }

        std::vector<std::string> sent;
        view.onInput = [&](std::string bytes) { sent.push_back(std::move(bytes)); };
        QApplication::clipboard()->setText(QStringLiteral("ls\nexit\n"));
        // Ctrl+Shift+V pastes, whereas Ctrl+C without Shift belongs to the guest. Sending both
        // through the view tests the order of the checks in keyPressEvent, which bytesFor alone
        // would not show.
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("V"));
        QApplication::sendEvent(&view, &paste);
        QKeyEvent controlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
        QApplication::sendEvent(&view, &controlC);
        EXPECT_EQ(sent, (std::vector<std::string> { "ls\rexit\r", "\x03" }));
    }

    std::shared_ptr<qm::VMItem> consoleItem(bool serialConsole)
    {
        return sampleConsoleItem(QStringLiteral("Console VM"), serialConsole);
    }

    // Joins the texts of the overlay's labels; a button's caption is not among them. isVisibleTo
    // is used because the window itself is never shown, and isVisible would be false throughout.
    QString overlayText(ConsoleWindowController& window)
    {
        QStringList texts;
        for (auto* label : window.overlay()->findChildren<QLabel*>())
            texts << label->text();
        return window.overlay()->isVisibleTo(&window) ? texts.join(QLatin1Char('|')) : QString();
    }

    TEST(ConsoleWindow, ShowsTheLogAndFollowsItsEdits)
    {
        tarnwell::testApplication();
        qm::MemoryPreferences preferences;
        auto item = consoleItem(true);
        // The hub gives the window this same log for the id, so what is appended here reaches it.
        auto log = qm::SerialConsoleHub::shared().log(item->id());
        // Appended before the window exists, so this line arrives with the constructor's full load
        // and the later ones through apply.
        log->append("boot line\n");
        std::vector<std::string> problems;
        // Made with new because closing the window deletes it; the QPointer turns null when that
        // happens.
        auto* owned = new ConsoleWindowController(
            item, [&](const qm::VMProblem& problem) { problems.push_back(problem.title()); }, preferences);
        QPointer<ConsoleWindowController> guard = owned;
        auto& window = *owned;
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Console VM — Console"));
        EXPECT_EQ(window.textView()->toPlainText(), QStringLiteral("boot line\n"));
        EXPECT_EQ(overlayText(window), QString());

        // The backspace steps back over "b" and "c" takes its place, which leaves "ac"; the
        // carriage return and line feed end up as a single "\n".
        log->append("ab\x08"
                    "c\r\n");
        EXPECT_EQ(window.textView()->toPlainText(), QStringLiteral("boot line\nac\n"));
        // Backspaces at the start of a line do not reach into the line before it.
        log->append("\x08\x08");
        EXPECT_EQ(window.textView()->toPlainText(), QStringLiteral("boot line\nac\n"));

        // A trim removes the oldest lines in the same change as the new text.
        std::string lines;
        // Adds 648,890 characters in one append. Comparing the length with the buffer's then shows
        // whether view and buffer trimmed by the same amount.
        for (int k = 0; k < 60'000; ++k)
            lines += "line " + std::to_string(k) + "\n";
        log->append(lines);
        EXPECT_EQ(window.textView()->toPlainText().size(), static_cast<qsizetype>(log->buffer().utf16Count()));
        EXPECT_TRUE(window.textView()->toPlainText().endsWith(QStringLiteral("line 59999\n")));

        window.clearLog();
        EXPECT_EQ(window.textView()->toPlainText(), QString());
        EXPECT_EQ(overlayText(window), QStringLiteral("Output appears here when “Console VM” starts."));

        // A failed save keeps the text and says why.
        window.writeLog(QStringLiteral("/nonexistent/folder/x.log"), u"text");
        EXPECT_EQ(problems, std::vector<std::string> { "Couldn't Save the Log" });
        window.close();
        // The log is free as soon as the window closes, before the object is deleted.
        EXPECT_FALSE(log->onEdit);
        // No event loop runs in the test, so the deferred deletion has to be delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(guard) << "the window goes when it closes";
    }

    TEST(ConsoleWindow, WithoutASerialConsoleOffersToAttachOne)
    {
        tarnwell::testApplication();
        qm::MemoryPreferences preferences;
        auto item = consoleItem(false);
        // This window can live on the stack because it is never closed; closing would make Qt
        // delete it. The problem callback is left empty, which writeLog allows for.
        ConsoleWindowController window(item, {}, preferences);
        EXPECT_EQ(overlayText(window),
            QStringLiteral("No Serial Console|Attach one to read boot messages and log in without a display.|Add "
                           "console=hvc0 to the kernel command line to see the boot log."));
        // Found by object name, as overlayText leaves buttons out.
        EXPECT_NE(window.overlay()->findChild<QAbstractButton*>(QStringLiteral("attachSerialConsole")), nullptr);
    }

}
}
