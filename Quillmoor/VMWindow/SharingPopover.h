#pragma once

#include <QFrame>
#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;

namespace qm {
class VMItem;
}

namespace quillmoor {

class SharedFoldersEditor;

// A headed row of the popover: its title over a detail line, and a switch at the trailing end.
class SharingSwitchRow : public QWidget {
    Q_OBJECT
public:
    QCheckBox* toggle() const { return m_toggle; }
    QLabel* detail() const { return m_detail; }

protected:
    SharingSwitchRow(std::shared_ptr<qm::VMItem> item, const QString& title, const QString& switchName,
        const QString& name, QWidget* parent);

    std::shared_ptr<qm::VMItem> m_item;
    QLabel* m_detail;
    QCheckBox* m_toggle;
};

// The VM's virtual network cable: its summary or the unplugged line, and a switch that plugs it
// in or pulls it out.
class NetworkConnectionRow : public SharingSwitchRow {
    Q_OBJECT
public:
    explicit NetworkConnectionRow(std::shared_ptr<qm::VMItem> item, QWidget* parent = nullptr);
    void refresh();
};

// Clipboard sharing: its switch and the line saying what it needs.
class ClipboardSharingRow : public SharingSwitchRow {
    Q_OBJECT
public:
    explicit ClipboardSharingRow(std::shared_ptr<qm::VMItem> item, QWidget* parent = nullptr);
};

// What the Sharing popover holds: the network row (not for engine VMs), the clipboard row (macOS
// and Linux guests), then the settings' shared-folder editor and how to reach the folders in the
// guest.
class SharedFoldersPopoverContent : public QFrame {
    Q_OBJECT
public:
    explicit SharedFoldersPopoverContent(std::shared_ptr<qm::VMItem> item, QWidget* parent = nullptr);
    NetworkConnectionRow* networkRow() const { return m_network; }
    ClipboardSharingRow* clipboardRow() const { return m_clipboard; }
    SharedFoldersEditor* editor() const { return m_editor; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    std::shared_ptr<qm::VMItem> m_item;
    NetworkConnectionRow* m_network = nullptr;
    ClipboardSharingRow* m_clipboard = nullptr;
    SharedFoldersEditor* m_editor = nullptr;
};

}
