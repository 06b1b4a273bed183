#pragma once

#include "Quillmoor/Library/LibraryHooks.h"

#include <QFrame>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QToolButton;

namespace quillmoor {

// The icon picker that opens under the inspector's icon: 24 symbols on the VM's tint in six
// columns, "Choose Image…", "Use Default" and a note that an image can be dropped on the icon.
// Any choice closes it.
class IconPicker : public QFrame {
public:
    static constexpr int pickerWidth = 256;
    static constexpr int padding = 12;
    static constexpr int tileSide = 32;

    IconPicker(std::shared_ptr<qm::VMItem> item, const LibraryHooks& hooks, QWidget* parent = nullptr);

    // Opens under `anchor`, its left edge on the anchor's, kept on the anchor's screen.
    void popUp(QWidget* anchor);

    const std::vector<QToolButton*>& tiles() const { return m_tiles; }
    QAbstractButton* chooseImageButton() const { return m_chooseImage; }
    QAbstractButton* useDefaultButton() const { return m_useDefault; }
    bool isCurrent(size_t tile) const;
    // The image open panel; none when it was cancelled. Replaced in tests.
    std::function<std::optional<std::filesystem::path>()> chooseImage;

private:
    std::shared_ptr<qm::VMItem> m_item;
    const LibraryHooks& m_hooks;
    std::optional<qm::VMIcon> m_current;
    std::vector<QToolButton*> m_tiles;
    QAbstractButton* m_chooseImage;
    QAbstractButton* m_useDefault;
};

}
