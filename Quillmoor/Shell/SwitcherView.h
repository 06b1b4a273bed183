#pragma once

#include "QuillmoorKit/Shell/SwitcherList.h"

#include <QWidget>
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

    explicit SwitcherView(QWidget* parent = nullptr);
    void setEntries(std::vector<qm::SwitcherEntry> entries, std::optional<size_t> selection);
    const std::vector<qm::SwitcherEntry>& entries() const { return m_entries; }
    std::optional<size_t> selection() const { return m_selection; }
    void setSelection(std::optional<size_t> selection);
    // The panel's size for this many entries: up to five cards show at once.
    static QSize panelSize(size_t count);

signals:
    void chosen(int index);
    void dismissed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<qm::SwitcherEntry> m_entries;
    std::optional<size_t> m_selection;
    QStackedLayout* m_stack;
    QScrollArea* m_scroll;
    QWidget* m_row;
    std::vector<SwitcherCard*> m_cards;
};

}
