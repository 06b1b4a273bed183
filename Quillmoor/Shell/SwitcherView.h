#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Shelf/VMPresentation.h"
#include "QuillmoorKit/Shell/SwitcherList.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QScrollArea;
class QStackedLayout;

namespace quillmoor {

class SwitcherCard;

// The switcher's content: a dark glass strip with one card per listed VM, the selected one ringed,
// or two lines saying nothing runs. Keys move the selection (wrapping) and choose.
class SwitcherView : public QWidget {
    Q_OBJECT
public:
    static constexpr int margin = 28, inset = 16, spacing = 12, cardWidth = 168, cardHeight = 160;
    static constexpr int panelRadius = 28;

    // What a card shows in its well: the VM's screen when it may be kept, else its system's glyph;
    // nothing for a VM that is gone.
    struct Well {
        QImage screen;
        qm::OSGlyphFace glyph;
    };
    using WellSource = std::function<std::optional<Well>(const qm::UUID&)>;

    explicit SwitcherView(QWidget* parent = nullptr);
    // Unset: every card shows a plain screen glyph.
    void setWellSource(WellSource source) { m_wellSource = std::move(source); }
    void setEntries(std::vector<qm::SwitcherEntry> entries, std::optional<size_t> selection);
    const std::vector<qm::SwitcherEntry>& entries() const { return m_entries; }
    std::optional<size_t> selection() const { return m_selection; }
    void setSelection(std::optional<size_t> selection);
    // The panel's size for this many entries: up to five cards show at once.
    static QSize panelSize(size_t count);

signals:
    void chosen(int index);
    void dismissed();
    // Return with nothing listed.
    void choseNothing();
    // The keys moved the selection.
    void selectionMoved(std::optional<size_t> selection);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<qm::SwitcherEntry> m_entries;
    std::optional<size_t> m_selection;
    QStackedLayout* m_stack;
    QScrollArea* m_scroll;
    QWidget* m_row;
    std::vector<SwitcherCard*> m_cards;
    WellSource m_wellSource;
};

}
