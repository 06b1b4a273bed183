/*
 * Builds ready-made settings views over sample data, one function per scene. Each goes through
 * settings(), which finds a VM by name in a fresh sample library, makes a model and a view for it,
 * opens the wanted section and may then edit the draft.
 */
#include "Quillmoor/VMSettings/VMSettingsSamples.h"

#include "Quillmoor/Library/SampleLibrary.h"
#include "Quillmoor/VMSettings/VMSettingsView.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"

namespace quillmoor::VMSettingsSamples {

namespace {

    QWidget* settings(const char* vm, qm::VMSettingsSection section, std::function<void(qm::VMConfig&)> edit = {})
    {
        auto* sample = new SampleLibrary(SampleLibrary::Contents::sample);
        auto item = sample->named(vm);
        auto model = qm::VMSettingsModel::make(item, *item->config(), sample->model());
        auto* view = new VMSettingsView(
            model, VMSettingsEditors::standard(), qm::ScreenshotPrivacy::shared(sample->preferences()));
        // The view becomes the library's parent, so the sample data lives as long as the view
        // showing it and goes with it.
        sample->setParent(view);
        model->setSection(section);
        // An empty edit leaves the draft equal to the stored configuration.
        if (edit)
            model->editDraft(edit);
        return view;
    }

}

QWidget* stoppedGeneral()
{
    return settings("Windows 11", qm::VMSettingsSection::general);
}

QWidget* stoppedDisplay()
{
    return settings("Windows 11", qm::VMSettingsSection::display, [](qm::VMConfig& draft) {
        draft.display.widthPixels = 1600;
        draft.display.heightPixels = 1000;
    });
}

QWidget* suspendedHardware()
{
    // 12288 MB is 12 GB; the disk size beside it is in GB already.
    return settings("Build Server", qm::VMSettingsSection::hardware, [](qm::VMConfig& draft) {
        draft.spec.memoryMB = 12288;
        draft.spec.diskGB = 160;
    });
}

QWidget* runningHardware()
{
    return settings(
        "Work Desktop", qm::VMSettingsSection::hardware, [](qm::VMConfig& draft) { draft.spec.cpuCount = 6; });
}

QWidget* runningKeyboard()
{
    return settings("Work Desktop", qm::VMSettingsSection::input);
}

}
