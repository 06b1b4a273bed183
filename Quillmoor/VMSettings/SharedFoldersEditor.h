#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace qm {
class VMItem;
struct CopyableCommand;
struct SharedFolder;
}

namespace quillmoor {

class GlyphButton;
class SecondaryNote;

// One shared folder: its glyph or warning, name and path, the read-only box and the stop button.
class SharedFolderRow : public QWidget {
    Q_OBJECT
public:
    SharedFolderRow(std::shared_ptr<qm::VMItem> item, const qm::SharedFolder& folder, QWidget* parent = nullptr);
    const qm::UUID& folderID() const { return m_id; }
    QCheckBox* readOnlyToggle() const { return m_readOnly; }
    GlyphButton* stopButton() const { return m_stop; }
    QString detailText() const;
    bool hasProblem() const { return m_problem; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::shared_ptr<qm::VMItem> m_item;
    qm::UUID m_id;
    std::string m_path;
    bool m_problem = false;
    QLabel* m_detail;
    QCheckBox* m_readOnly;
    GlyphButton* m_stop;
};

// A VM's shared folders: a drop target listing them, "Add Folder…" and the note on when
// changes reach a running VM. Every change is written at once.
class SharedFoldersEditor : public QWidget {
    Q_OBJECT
public:
    SharedFoldersEditor(std::shared_ptr<qm::VMItem> item, QWidget* parent = nullptr);
    QList<SharedFolderRow*> rows() const;
    QLabel* emptyText() const { return m_empty; }
    QLabel* nextStartNote() const { return m_note; }
    bool isDropTargeted() const { return m_dropTargeted; }
    void chooseFolders();
    void refresh();

    // Runs the folder chooser; replaced in tests.
    static std::function<std::vector<std::filesystem::path>(QWidget*, const QString& message)>& folderChooser();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setDropTargeted(bool targeted);

    std::shared_ptr<qm::VMItem> m_item;
    qm::Subscription m_itemSubscription;
    qm::Subscription m_runnerSubscription;
    QWidget* m_box;
    QWidget* m_rowsHolder;
    QVBoxLayout* m_rows;
    QLabel* m_empty;
    QLabel* m_note;
    bool m_dropTargeted = false;
};

// A command to copy: its caption, the command in a rounded block and "Copy Command".
class CopyableCommandView : public QWidget {
    Q_OBJECT
public:
    CopyableCommandView(const qm::CopyableCommand& command, QWidget* parent = nullptr);
    QToolButton* copyButton() const { return m_copy; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_block;
    QToolButton* m_copy;
};

// How the folders show up in the guest: a sentence for macOS, the mount commands for Linux.
class SharedFoldersGuestHint : public QWidget {
    Q_OBJECT
public:
    SharedFoldersGuestHint(std::shared_ptr<qm::VMItem> item, QWidget* parent = nullptr);
    QToolButton* disclosure() const { return m_disclosure; }
    QWidget* commands() const { return m_commands; }
    void setShowsMountCommands(bool shows);

private:
    QToolButton* m_disclosure = nullptr;
    QWidget* m_commands = nullptr;
};

}
