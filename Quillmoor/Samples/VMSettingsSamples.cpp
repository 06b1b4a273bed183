/*
 * Opens the settings view of a named sample VM on a chosen section, optionally with changes in its
 * draft. settings() does the work, and the other functions only choose the VM, the section and the
 * changes. Each call points the shared window manager at its own new sample, which the returned
 * view then owns.
 */
#include "Quillmoor/Samples/VMSettingsSamples.h"

#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/VMSettings/VMSettingsView.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"

namespace quillmoor::VMSettingsSamples {

QWidget* settings(const char* vm, qm::VMSettingsSection section, std::function<void(qm::VMConfig&)> edit)
{
    auto* sample = new SampleLibrary(SampleLibrary::Contents::sample);
    auto item = sample->named(vm);
    // The editors ask the manager for the library model and its questions; the sample goes
    // with its window, so the manager must not keep pointing at it.
    auto& windows = VMSettingsWindowManager::shared();
    windows.appModel = [weak = std::weak_ptr<qm::AppModel>(sample->model())] { return weak.lock(); };
    windows.preferences = &sample->preferences();
    // The address is captured now because SampleLibrary's own part is already gone when
    // destroyed() is emitted. The comparison covers overlapping views: if a second call has
    // already pointed the manager at its sample, deleting the first view leaves that alone.
    QObject::connect(sample, &QObject::destroyed, [&windows, preferences = &sample->preferences()] {
        if (windows.preferences == preferences) {
            windows.preferences = nullptr;
            windows.appModel = nullptr;
        }
    });
    auto model = qm::VMSettingsModel::make(item, *item->config(), sample->model());
    auto* view = new VMSettingsView(
        model, VMSettingsEditors::standard(), qm::ScreenshotPrivacy::shared(sample->preferences()));
    sample->setParent(view);
    model->setSection(section);
    if (edit)
        model->editDraft(edit);
    return view;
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
    return settings("Build Server", qm::VMSettingsSection::hardware, [](qm::VMConfig& draft) {
        // 12288 MB is 12 × 1024, so the draft asks for 12 GB.
        draft.spec.memoryMB = 12288;
        draft.spec.diskGB = 160;
    });
}

QWidget* runningHardware()
{
    return settings(
        "Work Desktop", qm::VMSettingsSection::hardware, [](qm::VMConfig& draft) { draft.spec.cpuCount = 6; });
}

QWidget* stoppedNetwork()
{
    return settings("Build Server", qm::VMSettingsSection::network,
        [](qm::VMConfig& draft) { draft.network.macAddress = "5b:3c:41:0e:92:7b"; });
}

QWidget* runningKeyboard()
{
    return settings("Work Desktop", qm::VMSettingsSection::input);
}

}
