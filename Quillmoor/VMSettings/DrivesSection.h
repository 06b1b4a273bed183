#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/VMSettings/DriveSheetDialog.h"

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace qm {
class DrivesEditor;
class Preferences;
class VMItem;
enum class DriveSheet;
struct DriveConfig;
}

namespace quillmoor {

class EditorGlyph;
class SecondaryNote;
class VMWindowHost;

// One extra drive in the drives list: its glyph, name, detail or problem, and its actions menu.
class DriveRow : public QWidget {
    Q_OBJECT
public:
    DriveRow(const std::shared_ptr<qm::DrivesEditor>& editor, const qm::DriveConfig& drive, bool locked,
        std::optional<std::string> problem, QWidget* parent = nullptr);
    const qm::UUID& driveID() const { return m_driveID; }
    QToolButton* actionsButton() const { return m_actions; }
    QMenu* actionsMenu() const { return m_menu; }
    QString detailText() const;
    QString titleText() const;

private:
    std::weak_ptr<qm::DrivesEditor> m_editor;
    qm::UUID m_driveID;
    QToolButton* m_actions;
    QMenu* m_menu;
    QLabel* m_detail;
    MiddleElidedLabel* m_title;
};

// The drives of one VM: the startup disk, the extra drives with Add Drive, the CD/DVD drive and
// the Advanced group for physical and network disks. Every change is written at once.
class DrivesSection : public SettingsPage {
    Q_OBJECT
public:
    DrivesSection(
        std::shared_ptr<qm::VMItem> item, VMWindowHost& host, qm::Preferences& preferences, QWidget* parent = nullptr);
    DrivesSection(std::shared_ptr<qm::DrivesEditor> editor, VMWindowHost& host, qm::Preferences& preferences,
        QWidget* parent = nullptr);
    // With a host of its own, kept as long as the section.
    DrivesSection(std::shared_ptr<qm::VMItem> item, std::unique_ptr<VMWindowHost> host, qm::Preferences& preferences,
        QWidget* parent = nullptr);
    ~DrivesSection() override;

    const std::shared_ptr<qm::DrivesEditor>& editor() const { return m_editor; }
    QToolButton* addDriveButton() const { return m_addDrive; }
    QMenu* addDriveMenu() const { return m_addMenu; }
    QList<DriveRow*> rows() const;
    QString footerText() const;
    QString startupDetail() const;
    QToolButton* advancedToggle() const { return m_advancedToggle; }
    QAbstractButton* addPhysicalButton() const { return m_addPhysical; }
    QAbstractButton* addNetworkButton() const { return m_addNetwork; }
    QWidget* importLine() const { return m_importLine; }
    DriveSheetDialog* sheet() const { return m_sheet; }

    // Opens the sheet of that kind, 32 GB, empty and read-only every time.
    DriveSheetDialog* showSheet(qm::DriveSheet kind);
    // The "Existing Image…" chooser.
    void chooseImage();
    void setShowsAdvanced(bool shows);
    void refresh();

    // Runs the chooser; replaced in tests. Gives the image and whether to copy it, or nothing.
    static std::function<std::optional<std::pair<std::filesystem::path, bool>>(QWidget*)>& imageChooser();

private:
    void build(qm::Preferences& preferences);
    void closeSheet();
    void showImport();

    std::unique_ptr<VMWindowHost> m_ownedHost;
    std::shared_ptr<qm::DrivesEditor> m_editor;
    VMWindowHost& m_host;
    std::vector<qm::Subscription> m_subscriptions;
    qm::Subscription m_fraction;
    QToolButton* m_addDrive = nullptr;
    QMenu* m_addMenu = nullptr;
    QLabel* m_startupDetail = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_importLine = nullptr;
    QProgressBar* m_importBar = nullptr;
    QLabel* m_importTitle = nullptr;
    SecondaryNote* m_footer = nullptr;
    QLabel* m_discNote = nullptr;
    std::function<void()> m_refreshDisc;
    QToolButton* m_advancedToggle = nullptr;
    QWidget* m_advanced = nullptr;
    QAbstractButton* m_addPhysical = nullptr;
    QAbstractButton* m_addNetwork = nullptr;
    QPointer<DriveSheetDialog> m_sheet;
};

}
