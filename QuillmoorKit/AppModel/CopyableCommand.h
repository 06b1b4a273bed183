#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Concurrency/WorkItem.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace qm {

// A small button that puts a text on the clipboard and shows a check mark for a moment: until
// 1.5 s after the last click. Main queue only; the view draws what `symbolName` and `tooltip` say.
class CopyButtonModel {
public:
    // Replaces the clipboard's content with plain text.
    using WriteClipboard = std::function<void(const std::string&)>;

    static constexpr std::chrono::milliseconds confirmation { 1500 };
    static constexpr const char* copySymbol = "doc.on.doc";
    static constexpr const char* copiedSymbol = "checkmark";
    static constexpr const char* copiedLabel = "Copied";
    // The icon's frame, in points.
    static constexpr int iconSide = 14;

    CopyButtonModel(std::string text, std::string label, WriteClipboard write, MainQueue& queue = MainQueue::shared());
    ~CopyButtonModel();
    CopyButtonModel(const CopyButtonModel&) = delete;
    CopyButtonModel& operator=(const CopyButtonModel&) = delete;

    void copy();

    const std::string& text() const { return m_text; }
    bool copied() const { return m_copied.get(); }
    std::string symbolName() const { return copied() ? copiedSymbol : copySymbol; }
    // Also the accessibility label.
    std::string tooltip() const { return copied() ? copiedLabel : m_label; }
    [[nodiscard]] Subscription observe(std::function<void()> changed);

private:
    std::string m_text;
    std::string m_label;
    WriteClipboard m_write;
    MainQueue& m_queue;
    Observable<bool> m_copied { false };
    WorkItem m_reset;
};

// A shell command shown in a small monospaced block that wraps and never truncates, with an
// optional caption above it and a copy button beside it.
struct CopyableCommand {
    static constexpr const char* copyLabel = "Copy Command";
    // Points: between the caption and the block, between the command and its button, around the
    // block, and the block's corner radius. The block's fill is the quaternary style at half opacity.
    static constexpr int rowSpacing = 4;
    static constexpr int buttonSpacing = 8;
    static constexpr int padding = 8;
    static constexpr int cornerRadius = 8;
    static constexpr double fillOpacity = 0.5;

    std::string command;
    // The caption, in the footnote style and the secondary colour.
    std::optional<std::string> title;

    bool hasCaption() const { return title.has_value(); }
};

}
