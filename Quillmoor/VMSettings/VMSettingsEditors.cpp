#include "Quillmoor/VMSettings/VMSettingsEditors.h"

#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"

namespace quillmoor {

namespace {

    // Stands in for an editor until it is built.
    VMSettingsEditors::Factory notYetAvailable(const QString& what)
    {
        return [what](const std::shared_ptr<qm::VMSettingsModel>&, QWidget* parent) -> QWidget* {
            auto* note = new SecondaryNote(what + QStringLiteral(" can't be edited in this version yet."), parent);
            note->setObjectName(QStringLiteral("editorPlaceholder"));
            return note;
        };
    }

}

VMSettingsEditors VMSettingsEditors::standard()
{
    VMSettingsEditors editors;
    editors.drives = notYetAvailable(QStringLiteral("Drives"));
    editors.networkCards = notYetAvailable(QStringLiteral("Network cards"));
    editors.engineNetwork = notYetAvailable(QStringLiteral("Port forwards"));
    editors.sharedFolders = notYetAvailable(QStringLiteral("Shared folders"));
    return editors;
}

}
