#include "Quillmoor/VMSettings/VMSettingsPages.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"

namespace quillmoor {

namespace {

    using Section = qm::VMSettingsSection;

    VMSettingsPage* plainPage(const std::shared_ptr<qm::VMSettingsModel>& model, Section section, QWidget* parent)
    {
        auto* page = new VMSettingsPage(model, section, parent);
        page->addShutDownNote(page->addSection());
        page->column()->finish();
        return page;
    }

}

VMSettingsPage* hardwarePage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent)
{
    return plainPage(model, Section::hardware, parent);
}

VMSettingsPage* displayPage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent)
{
    return plainPage(model, Section::display, parent);
}

VMSettingsPage* soundPage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent)
{
    return plainPage(model, Section::sound, parent);
}

VMSettingsPage* networkPage(
    const std::shared_ptr<qm::VMSettingsModel>& model, const VMSettingsEditors& editors, QWidget* parent)
{
    auto* page = new VMSettingsPage(model, Section::network, parent);
    page->addShutDownNote(page->addSection());
    auto& stored = model->item()->config();
    bool engine = stored && qm::VMRunEngines::forConfig(*stored) == qm::VMRunEngine::qemu;
    auto& factory = engine ? editors.engineNetwork : editors.networkCards;
    if (factory)
        page->addWidget(factory(model, page));
    page->column()->finish();
    return page;
}

VMSettingsPage* advancedPage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent)
{
    return plainPage(model, Section::advanced, parent);
}

void addMacInputRows(VMSettingsPage*) { }

}
