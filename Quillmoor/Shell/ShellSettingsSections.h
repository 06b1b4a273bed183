#pragma once

#include "QuillmoorKit/Configuration/HotKeySpec.h"
#include "QuillmoorKit/Control/CLIInstaller.h"

#include <QColor>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;

namespace qm {
class DebianPackageDatabase;
class Preferences;
}

namespace quillmoor {

class ShortcutRecorder;
class SwitcherHotKey;

// What the sections change in the running application, set by the session; unset does nothing.
struct ShellSettingsHooks {
    // Shows or hides the status item by the stored choice, and looks at the dock icon again.
    std::function<void()> applyMenuBarChange;
    // Builds the switcher's panel if it has none yet.
    std::function<void()> makeSwitcherPanel;
    // Has the open VM windows read the input settings again.
    std::function<void()> applyInputChange;
    // Has the open VM windows redraw their tag-colour border.
    std::function<void()> applyBorderTintChange;
    static ShellSettingsHooks& shared();
};

// A row label of two lines: a title and a smaller line under it.
class TwoLineLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int detailWidth = 270;

    TwoLineLabel(const QString& title, QWidget* parent = nullptr);
    void setDetail(const QString& text, const QColor& color = {});
    QLabel* title() const { return m_title; }
    QLabel* detail() const { return m_detail; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_detail;
    QColor m_color;
};

// Whether the application keeps an item in the desktop's status area. Changes apply at once.
class MenuBarSettingsSection : public QWidget {
    Q_OBJECT
public:
    // `applyChange` shows or hides the status item.
    MenuBarSettingsSection(qm::Preferences& store, std::function<void()> applyChange, QWidget* parent = nullptr);
    // With the session's hooks.
    explicit MenuBarSettingsSection(qm::Preferences& store, QWidget* parent = nullptr);
    QCheckBox* showsItem() const { return m_showsItem; }

private:
    qm::Preferences& m_store;
    std::function<void()> m_applyChange;
    QCheckBox* m_showsItem;
};

// The VM switcher's keyboard shortcut, and whether the desktop let us have it.
class SwitcherSettingsSection : public QWidget {
    Q_OBJECT
public:
    // `makePanel` builds the switcher's panel if it has none yet.
    SwitcherSettingsSection(
        qm::Preferences& store, SwitcherHotKey& hotKey, std::function<void()> makePanel, QWidget* parent = nullptr);
    // The application's hot key, and the session's panel.
    explicit SwitcherSettingsSection(qm::Preferences& store, QWidget* parent = nullptr);
    void setHotKey(const std::optional<qm::HotKeySpec>& spec);
    ShortcutRecorder* recorder() const { return m_recorder; }
    TwoLineLabel* label() const { return m_label; }

private:
    void refreshLabel();

    qm::Preferences& m_store;
    SwitcherHotKey& m_hotKey;
    std::function<void()> m_makePanel;
    std::optional<qm::HotKeySpec> m_spec;
    TwoLineLabel* m_label;
    ShortcutRecorder* m_recorder;
};

// The link that puts the command-line tool on the user's command path.
class CommandLineSettingsSection : public QWidget {
    Q_OBJECT
public:
    // None when this copy of the application has no tool; made afresh for every use.
    using InstallerMaker = std::function<std::optional<qm::CLIInstaller>()>;

    CommandLineSettingsSection(qm::Preferences& store, InstallerMaker makeInstaller, QWidget* parent = nullptr);
    // For the tool beside the application and this user's home.
    explicit CommandLineSettingsSection(qm::Preferences& store, QWidget* parent = nullptr);

    // The tool beside the application: in its folder, in the build tree's, or under libexec.
    static std::optional<std::filesystem::path> toolURL(const std::filesystem::path& applicationFolder);
    static InstallerMaker defaultInstaller();
    // Whether an installed package put `tool` where it is: it lies under /usr (not /usr/local)
    // and dpkg's database lists it.
    static bool installedBySystem(const std::filesystem::path& tool, const qm::DebianPackageDatabase& packages);

    void refreshStatus();
    void locationChanged(qm::CLIInstaller::Location location);
    void toggleInstall();

    QString statusLine() const;
    QComboBox* locationPicker() const { return m_location; }
    QAbstractButton* installButton() const { return m_install; }
    // The administrator command while one is shown.
    std::optional<QString> adminCommand() const { return m_adminCommand; }
    QAbstractButton* copyButton() const { return m_copy; }

private:
    void refresh();

    qm::Preferences& m_store;
    InstallerMaker m_makeInstaller;
    qm::CLIInstaller::Location m_locationValue;
    qm::CLIInstaller::Status m_status { qm::CLIInstaller::Status::NotInstalled {} };
    std::optional<QString> m_error;
    std::optional<QString> m_adminCommand;
    TwoLineLabel* m_label;
    QComboBox* m_location;
    QAbstractButton* m_install;
    QWidget* m_adminRow;
    TwoLineLabel* m_adminLabel;
    QAbstractButton* m_copy;
};

}
