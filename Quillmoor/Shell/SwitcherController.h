#pragma once

#include "Quillmoor/Shell/SwitcherView.h"
#include "QuillmoorKit/Shell/SwitcherList.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace quillmoor {

class SwitcherView;

// The switcher's floating window: no frame, above other windows, and gone as soon as it loses
// the keyboard.
class SwitcherPanel : public QWidget {
    Q_OBJECT
public:
    // See-through round its rounded panel where the desktop composites; else an opaque panel
    // cut to its rounded shape, which needs no compositor.
    explicit SwitcherPanel(bool translucent = true);
    SwitcherView* view() const { return m_view; }
    bool isTranslucent() const { return m_translucent; }

signals:
    void resignedKey();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    SwitcherView* m_view;
    bool m_translucent;
};

// Behind the VM switcher: lists the running, paused and suspended VMs, shows the panel under the
// pointer with the VM after the one in front selected, and carries out the choice.
class SwitcherController : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // The library's VMs, then the throw-away runs.
        std::function<std::vector<qm::SwitcherCandidate>()> candidates;
        // The VM whose window is in front.
        std::function<std::optional<qm::UUID>()> keyWindowVM;
        // False when the VM is gone; nothing happens then and the panel stays.
        std::function<bool(const qm::UUID&)> exists;
        // Brings the application forward and shows, resumes or starts the VM by its kind.
        std::function<void(const qm::SwitcherEntry&)> choose;
        std::function<void()> showLibrary;
        // Lets the running VMs pick their thumbnail intervals anew.
        std::function<void()> restartThumbnails;
        // The screen or glyph each card shows.
        SwitcherView::WellSource well;
    };

    explicit SwitcherController(Dependencies dependencies, QObject* parent = nullptr);
    ~SwitcherController() override;

    void makePanel();
    void show();
    // Shows the switcher, or moves its selection on when it is already shown.
    void hotKeyPressed();
    // Rebuilds the list in place while the panel shows, following the selected VM.
    void refresh();
    void activate(int index);
    void hide();

    SwitcherPanel* panel() const { return m_panel; }
    bool isShown() const;
    const std::vector<qm::SwitcherEntry>& entries() const { return m_entries; }
    std::optional<size_t> selection() const;
    void setSelection(std::optional<size_t> selection);

private:
    void reload(const std::optional<qm::UUID>& keep);
    void place();

    Dependencies m_deps;
    QPointer<SwitcherPanel> m_panel;
    std::vector<qm::SwitcherEntry> m_entries;
    std::optional<size_t> m_selection;
};

}
