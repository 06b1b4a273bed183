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

    // The application's questions and problems, and the disc menu's host.
    VMWindowHost& editorHost()
    {
        static AppModelWindowHost host([] {
            auto& windows = VMSettingsWindowManager::shared();
            return windows.appModel ? windows.appModel() : qm::AppModel::shared();
        });
        return host;
    }

    qm::Preferences& editorPreferences()
    {
        auto* preferences = VMSettingsWindowManager::shared().preferences;
        return preferences ? *preferences : qm::Preferences::standard();
    }

    // The first card's mode above the network editor of the VM's engine.
    QWidget* networkColumn(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* editor, QWidget* parent)
    {
        auto* column = new QWidget(parent);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        layout->addWidget(new NetworkModeRow(model->item(), editorHost().prompter(), column));
        editor->setParent(column);
        layout->addWidget(editor);
        return column;
    }

}

VMSettingsEditors VMSettingsEditors::standard()
{
    VMSettingsEditors editors;
    editors.drives = [](const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent) -> QWidget* {
        auto* section = new DrivesSection(model->item(), editorHost(), editorPreferences(), parent);
        section->layout()->setContentsMargins(0, 0, 0, 0);
        return section;
    };
    editors.networkCards = [](const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent) {
        return networkColumn(model, new NetworkCardsSection(model->item(), editorHost().prompter()), parent);
    };
    editors.engineNetwork = [](const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent) {
        return networkColumn(model, new PortForwardsSection(model->item()), parent);
    };
    editors.sharedFolders = [](const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent) -> QWidget* {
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
