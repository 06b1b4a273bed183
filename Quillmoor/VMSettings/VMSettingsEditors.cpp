/*
 * Supplies the standard set of factories that build the editors in the VM settings window. Each
 * one takes the settings model and a parent, and hands the model's item to the new widget, so all
 * the editors work on the same VM. Hosts, prompters and preferences are looked up when a factory
 * runs, not when the set is made.
 */
#include "Quillmoor/VMSettings/VMSettingsEditors.h"

#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/VMSettings/DrivesSection.h"
#include "Quillmoor/VMSettings/NetworkCardsSection.h"
#include "Quillmoor/VMSettings/PortForwardsSection.h"
#include "Quillmoor/VMSettings/SharedFoldersEditor.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"

#include <QVBoxLayout>

namespace quillmoor {

namespace {

    // The questions, problems and disc menu of the application model the window belongs to.
    std::unique_ptr<VMWindowHost> editorHost(const std::shared_ptr<qm::VMSettingsModel>& model)
    {
        // Held weakly so that an open editor doesn't keep the application model alive. Each
        // request tries the lock again and falls back to the shared model once the original is
        // gone.
        std::weak_ptr<qm::AppModel> app = model->app();
        return std::make_unique<AppModelWindowHost>([app] {
            auto alive = app.lock();
            return alive ? alive : qm::AppModel::shared();
        });
    }

    qm::Prompter& editorPrompter(const std::shared_ptr<qm::VMSettingsModel>& model)
    {
        auto app = model->app();
        return (app ? app : qm::AppModel::shared())->prompter();
    }

    qm::Preferences& editorPreferences()
    {
        // Preferences set on the window manager win; without them the standard ones apply.
        auto* preferences = VMSettingsWindowManager::shared().preferences;
        return preferences ? *preferences : qm::Preferences::standard();
    }

}

VMSettingsEditors VMSettingsEditors::standard()
{
    VMSettingsEditors editors;
    editors.drives = [](const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent) -> QWidget* {
        auto* section = new DrivesSection(model->item(), editorHost(model), editorPreferences(), parent);
        // The section's own margins are removed so that it sits flush in the space its parent
        // gives it.
        section->layout()->setContentsMargins(0, 0, 0, 0);
        return section;
    };
    editors.primaryCardMode = [](const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent) -> QWidget* {
        return new NetworkModeRow(model->item(), editorPrompter(model), parent);
    };
    editors.networkCards = [](const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent) -> QWidget* {
        return new NetworkCardsSection(model->item(), editorPrompter(model), parent);
    };
    editors.engineNetwork = [](const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent) -> QWidget* {
        return new PortForwardsSection(model->item(), parent);
    };
    editors.sharedFolders = [](const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent) -> QWidget* {
        // A factory returns a single widget, so the folder list and the guest hint share a column
        // that owns them both.
        auto* column = new QWidget(parent);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(new SharedFoldersEditor(model->item(), column));
        layout->addWidget(new SharedFoldersGuestHint(model->item(), column));
        return column;
    };
    return editors;
}

}
