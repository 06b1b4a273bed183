/*
 * Pins down what guest bytes become in the console buffer, which edits a view is handed, which
 * bytes key presses send, and which overlay wins. The buffer cases go through real appends, so
 * whatever one read leaves open, such as half a character, an escape sequence or a carriage
 * return, carries over into the next. Expected edits are written as deleted from the end,
 * appended, trimmed from the start. Nothing here needs a VM or a window.
 */
#include "QuillmoorKit/SerialConsole/ConsoleBuffer.h"
#include "QuillmoorKit/SerialConsole/ConsoleOverlay.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::literals;
    using Edit = ConsoleBuffer::Edit;

    // Not a real conversion: units below 0x80 pass through and others become their decimal value
    // in angle brackets, so failures stay readable. It works per UTF-16 unit, so U+1F600 would
    // show as its two surrogates, <55357><56832>.
    std::string utf8(const std::u16string& text)
    {
        std::string out;
        for (char16_t unit : text)
            out += unit < 0x80 ? std::string(1, static_cast<char>(unit)) : "<" + std::to_string(unit) + ">";
        return out;
    }

    // Feeds the reads in turn and gives the text added by all of them together.
    std::string textAfter(std::initializer_list<std::string_view> reads)
    {
        // 1000 is the smallest limit a buffer takes and far more than any case here feeds, so
        // trimming never mixes into these results.
        ConsoleBuffer buffer(1000);
        for (auto read : reads)
            buffer.append(read);
        return utf8(buffer.text());
    }

    TEST(ConsoleBuffer, FiltersControlsEscapesAndCarriageReturns)
    {
        struct Case {
            std::initializer_list<std::string_view> reads;
            std::string text;
        };
        // A carriage return is held until the next character: with a line feed it makes one line
        // end, before anything else it becomes a line feed itself. So "a\r\r\n" gives two line
        // feeds, and a trailing "abc\r" shows nothing yet. Some literals are split because a
        // following letter such as b or c would be read as another hex digit. The sv suffix keeps
        // the bytes after the embedded null, where a plain literal would end.
        const Case cases[] = {
            { { "abc\r\n" }, "abc\n" },
            { { "abc\r" }, "abc" },
            { { "abc\r", "d" }, "abc\nd" },
            { { "a\r\r\n" }, "a\n\n" },
            { { "\x1b[31mred\x1b[0m" }, "red" },
            { { "\x1b]0;title\x07" }, "" },
            { { "\x1b]0;title\x1b\\" }, "" },
            { { "\x1b(Bx" }, "x" },
            { { "\x1b"
                "cx" },
                "x" },
            // A carriage return outlasts an escape sequence and the end of a read.
            { { "a\r", "\x1b[K", "b" }, "a\nb" },
            // A sequence split across reads.
            { { "\x1b[3", "1mz" }, "z" },
            { { "a\x07\x00\x7f"
                "b"sv },
                "ab" },
            { { "\xc2\x85" }, "<133>" },
            { { "\xe2\x82", "\xac" }, "<8364>" },
            { { "\x80" }, "<65533>" },
            { { "\xff" }, "<65533>" },
            { { "ab\x08" }, "a" },
            { { "a\n\x08" }, "a\n" },
            { { "tab\there" }, "tab\there" },
        };
        for (auto& c : cases) {
            // Joins the reads with a bar after each, so a failure shows where the input was split.
            std::string joined;
            for (auto read : c.reads)
                joined += std::string(read) + "|";
            EXPECT_EQ(textAfter(c.reads), c.text) << joined;
        }
    }

    TEST(ConsoleBuffer, EditsDescribeEachChange)
    {
        ConsoleBuffer buffer(10);
        // The requested 10 is raised to the minimum of 1000.
        EXPECT_EQ(buffer.limit(), 1000);
        // Half a euro sign waits for the rest.
        EXPECT_TRUE(buffer.append("\xe2\x82").isEmpty());
        EXPECT_EQ(buffer.pendingBytes(), "\xe2\x82");
        // The last byte completes the three-byte character, which counts as one UTF-16 unit.
        EXPECT_EQ(buffer.append("\xac"), (Edit { 0, u"\u20ac", 0 }));
        EXPECT_EQ(buffer.append("ab"), (Edit { 0, u"ab", 0 }));
        EXPECT_EQ(buffer.append("\x08"), (Edit { 1, u"", 0 }));
        EXPECT_EQ(buffer.append("\xf0\x9f\x98\x80"), (Edit { 0, u"\U0001F600", 0 }));
        // A backspace removes a whole character: the emoji took four bytes but two units, so two
        // units go. Deleting one would leave half a surrogate pair.
        EXPECT_EQ(buffer.append("\x08"), (Edit { 2, u"", 0 }));
        EXPECT_EQ(buffer.text(), u"\u20aca");
        // The euro sign and the "a" remain, one unit each; "b" and the emoji were taken back.
        EXPECT_EQ(buffer.utf16Count(), 2);

        // A command that never ends swallows everything until a line of our own.
        buffer.append("\x1b]0;never ends");
        // Even the line feed is swallowed, because the unfinished command is still open from the
        // read before.
        EXPECT_TRUE(buffer.append("lost\n").isEmpty());
        // The text ends in "a", so a line feed comes first to put the line on its own. The call
        // also ends the open escape sequence, which is why the "x" below shows up again.
        EXPECT_EQ(buffer.appendLine("Started now"), (Edit { 0, u"\nStarted now\n", 0 }));
        EXPECT_EQ(buffer.append("x"), (Edit { 0, u"x", 0 }));

        // A line of our own drops a pending carriage return but keeps half a character.
        buffer.append("\r\xe2\x82");
        // The text ended in "x", which accounts for the one leading line feed. Had the carriage
        // return survived, the euro sign below would arrive with a line feed in front.
        EXPECT_EQ(buffer.appendLine("L"), (Edit { 0, u"\nL\n", 0 }));
        EXPECT_EQ(buffer.append("\xac"), (Edit { 0, u"\u20ac", 0 }));

        buffer.clear();
        EXPECT_EQ(buffer.text(), u"");
        // Empty text already counts as the start of a line, so no line feed is put in front.
        EXPECT_EQ(buffer.appendLine("first"), (Edit { 0, u"first\n", 0 }));
        EXPECT_EQ(buffer.limit(), 1000);
    }

    TEST(ConsoleBuffer, TrimsToFourFifthsAtTheNextLineStart)
    {
        // 1,001 units: the cut position is 201.
        {
            ConsoleBuffer buffer(1000);
            std::string text(250, 'a');
            // The cut falls at 1001 - 800 = 201, and the first line feed from there is at index
            // 209. Trimming runs through it, so 210 units go, 791 stay, and the text opens with
            // the rest of the "a" run.
            text[209] = '\n';
            text += std::string(751, 'b');
            auto edit = buffer.append(text);
            EXPECT_EQ(edit.trimmedFromStart, 210);
            EXPECT_EQ(buffer.utf16Count(), 791);
            EXPECT_EQ(buffer.text().front(), u'a');
        }
        {
            ConsoleBuffer buffer(1000);
            // With no line feed to move to, the cut stays at 201 and exactly 800 units remain.
            auto edit = buffer.append(std::string(1001, 'x'));
            EXPECT_EQ(edit.trimmedFromStart, 201);
            EXPECT_EQ(buffer.utf16Count(), 800);
        }
        {
            // The only line feed after the cut is the last character: everything goes.
            ConsoleBuffer buffer(1000);
            auto edit = buffer.append(std::string(1000, 'x') + "\n");
            EXPECT_EQ(edit.trimmedFromStart, 1001);
            EXPECT_EQ(buffer.utf16Count(), 0);
        }
        {
            // Many small reads keep the count right and never exceed the limit.
            ConsoleBuffer buffer(1000);
            for (int k = 0; k < 500; ++k) {
                // Each round adds 10 to 12 units, as the emoji counts two and the line end one.
                // The 500 rounds add 5,890 units in all, so the buffer has to trim several times.
                buffer.append("line " + std::to_string(k) + " \xf0\x9f\x98\x80\r\n");
                ASSERT_LE(buffer.utf16Count(), 1000);
                // The count is kept apart from the string, so it must agree after every append,
                // trimmed or not.
                ASSERT_EQ(buffer.utf16Count(), static_cast<int64_t>(buffer.text().size()));
            }
            // Trims end at a line start, so the text still opens with a whole line.
            EXPECT_EQ(utf8(buffer.text()).substr(0, 5), "line ");
        }
    }

    TEST(ConsoleBuffer, KeysBecomeTerminalBytes)
    {
        using Key = ConsoleInput::Key;
        using Kind = Key::Kind;
        // Control with a letter gives the letter's place in the alphabet, so "C" is 3; "[" yields
        // no bytes.
        EXPECT_EQ(ConsoleInput::bytes({ Kind::control, "C" }), "\x03");
        EXPECT_EQ(ConsoleInput::bytes({ Kind::control, "[" }), "");
        EXPECT_EQ(ConsoleInput::bytes({ Kind::text, "é" }), "é");
        EXPECT_EQ(ConsoleInput::bytes({ Kind::returnKey, "" }), "\r");
        EXPECT_EQ(ConsoleInput::bytes({ Kind::deleteKey, "" }), "\x7f");
        EXPECT_EQ(ConsoleInput::bytes({ Kind::left, "" }), "\x1b[D");

        EXPECT_EQ(ConsoleKeySequences::sequence(122), "\x1bOP");
        EXPECT_EQ(ConsoleKeySequences::sequence(118), "\x1bOS");
        EXPECT_EQ(ConsoleKeySequences::sequence(96), "\x1b[15~");
        EXPECT_EQ(ConsoleKeySequences::sequence(103), "\x1b[23~");
        EXPECT_EQ(ConsoleKeySequences::sequence(111), "\x1b[24~");
        EXPECT_EQ(ConsoleKeySequences::sequence(117), "\x1b[3~");
        // A key code without a sequence gives no value rather than an empty string, and so does a
        // function key number past 12.
        EXPECT_EQ(ConsoleKeySequences::sequence(0), std::nullopt);
        EXPECT_EQ(ConsoleKeySequences::functionKey(10), "\x1b[21~");
        EXPECT_EQ(ConsoleKeySequences::functionKey(13), std::nullopt);

        EXPECT_EQ(ConsoleKeySequences::metaPrefixed(""), "");
        // Left and right become ESC b and ESC f instead of getting a second ESC; the up arrow
        // below just gets one in front. Empty input stays empty, so no lone ESC is sent.
        EXPECT_EQ(ConsoleKeySequences::metaPrefixed("\x1b[D"),
            "\x1b"
            "b");
        EXPECT_EQ(ConsoleKeySequences::metaPrefixed("\x1b[C"),
            "\x1b"
            "f");
        EXPECT_EQ(ConsoleKeySequences::metaPrefixed("\x1b[A"), "\x1b\x1b[A");
        EXPECT_EQ(ConsoleKeySequences::metaPrefixed("x"), "\x1bx");
    }

    TEST(ConsoleOverlay, FirstMatchingRowDecides)
    {
        using Kind = ConsoleOverlay::Kind;
        struct Case {
            ConsoleOverlay::Facts facts;
            Kind kind;
        };
        // The facts stand in the order config loaded, console on, active, connected, has text. The
        // first two rows differ only in the connection: without one, the restart hint wins even
        // over existing text.
        const Case cases[] = {
            { { true, true, true, false, true }, Kind::restartHint },
            { { true, true, true, true, true }, Kind::none },
            { { true, true, false, false, true }, Kind::none },
            { { true, true, true, true, false }, Kind::waiting },
            { { true, true, false, false, false }, Kind::waitingUntilStarted },
            { { true, false, true, true, true }, Kind::panel },
            { { false, true, false, false, false }, Kind::panel },
        };
        for (auto& c : cases)
            EXPECT_EQ(ConsoleOverlay::decide(c.facts), c.kind)
                << c.facts.configLoaded << c.facts.serialConsoleOn << c.facts.active << c.facts.connected
                << c.facts.hasText;
        EXPECT_EQ(ConsoleOverlay::restartHint("Deb"), "Restart “Deb” to connect the console.");
        EXPECT_EQ(ConsoleOverlay::windowTitle("Deb"), "Deb — Console");
    }

}
}
