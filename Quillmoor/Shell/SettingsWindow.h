#pragma once

#include "QuillmoorKit/Control/CLIInstaller.h"
#include "QuillmoorKit/Updates/TarnwellUpdater.h"

#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QFormLayout;
class QLabel;
class QTabWidget;
class QVBoxLayout;

namespace qm {
class AppModel;
class EngineStore;
class KeepAwakeController;
class Preferences;
}
namespace tarnwell {
class TarnwellThemeStore;
}

namespace quillmoor {

// The Settings window: five tabs 520 points wide, opening on General. Every change is stored at
// once; there is no Apply.
class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    enum class Tab { general, input, capture, storage, advanced };

    struct Context {
        Context(qm::Preferences& store, tarnwell::TarnwellThemeStore& themes)
            : store(store)
            , themes(themes)
        {
        }
        qm::Preferences& store;
        tarnwell::TarnwellThemeStore& themes;
        // The library model; without one the library row reads the stored folder and a new
        // folder is stored directly.
        std::shared_ptr<qm::AppModel> model;
        // Read once, when the window is made.
        bool hasBattery = false;
        qm::KeepAwakeController* keepAwake = nullptr;
        // After the battery toggle or level changed (the auto-pause controller's check).
        std::function<void()> batterySettingsChanged;
        // The optional engine's store; without one the Advanced tab has no engine section.
        qm::EngineStore* engine = nullptr;
        // Where the command-line tool is linked from and to; the application's own when unset.
        std::function<std::optional<qm::CLIInstaller>()> commandLineInstaller;
        // What the Updates section follows.
        std::shared_ptr<qm::TarnwellUpdater> updater = qm::TarnwellUpdater::shared();
        // The folder captures go to by default (the desktop's pictures folder), if any.
        std::optional<std::filesystem::path> desktop;
        // The folder recordings go to by default (the desktop's videos folder), if any.
        std::optional<std::filesystem::path> videos;
        // Folder choosers; tests answer them. None means cancelled.
        std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& start)>
            chooseLibraryFolder;
        std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& start)>
            chooseCaptureFolder;
    };

    explicit SettingsWindow(Context context, QWidget* parent = nullptr);
    SettingsWindow(qm::Preferences& store, tarnwell::TarnwellThemeStore& themes, QWidget* parent = nullptr);
    QTabWidget* tabs() const { return m_tabs; }
    // The page of a tab (its content without the scroller), for tests and snapshots.
    QWidget* page(Tab tab) const;
    void showTab(Tab tab);

    // The height of each tab's form, in points.
    static int formHeight(Tab tab);

private:
    QWidget* makeGeneral();
    QWidget* makeInput();
    QWidget* makeCapture();
    QWidget* makeStorage();
    QWidget* makeAdvanced();
    QWidget* makeLibrarySection(QWidget* parent);
    QWidget* makeWindowSection(QWidget* parent);
    QWidget* makeUSBSection(QWidget* parent);
    QWidget* makeKeepAwakeSection(QWidget* parent);
    QWidget* makeBatterySection(QWidget* parent);
    QWidget* makeCaptureSection(QWidget* parent);
    void addTab(Tab tab, QWidget* page, const QString& title, const QString& symbol);
    void paintTabIcon(int index);

protected:
    void changeEvent(QEvent* event) override;

private:
    Context m_context;
    QTabWidget* m_tabs;
    std::map<Tab, QWidget*> m_pages;
};

}
