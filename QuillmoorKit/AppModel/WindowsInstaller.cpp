/*
 * Decides whether a stopped guest should be asked about its Windows Setup discs, and takes them
 * out on request. promptToEject asks only when isAttached finds a disc, then runs eject and starts
 * the VM. The disc state is read from the bundle each time, so no state is kept here.
 */
#include "QuillmoorKit/AppModel/WindowsInstaller.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"

namespace qm::WindowsInstaller {

bool isAttached(const VMItem& item)
{
    auto& config = item.config();
    if (!config || VMRunEngines::forConfig(*config) != VMRunEngine::qemu)
        return false;
    try {
        auto settings = QEMUMachineConfig::load(item.bundle().url());
        return settings.installMedia || settings.unattendMedia;
    } catch (const std::exception&) {
        return false;
    }
}

bool eject(AppModel& model, const VMItem& item)
{
    try {
        QEMUVMFactory::ejectInstallMedia(item.bundle().url());
        return true;
    } catch (...) {
        model.presentErrorAlert(ejectFailedTitle, std::current_exception(), &item);
        return false;
    }
}

bool promptToEject(AppModel& model, const std::shared_ptr<VMItem>& item)
{
    auto config = item->config();
    if (!config)
        return false;
    // Linux with discs attached, or Windows without them, isn't asked; the engine alone decides
    // the answer.
    if (config->guest() != GuestOS::windows || !isAttached(*item))
        return VMRunEngines::forConfig(*config) == VMRunEngine::qemu;
    Alert alert;
    alert.messageText = finishedTitle;
    alert.buttons = { { "Eject and Start", false }, { "Not Now", false } };
    alert.cancelButton = 1;
    // Button 0 is "Eject and Start". The start depends on eject succeeding, so a failed eject
    // leaves the VM stopped.
    if (model.prompter().runModal(alert).button == 0 && eject(model, *item))
        model.start(item, false);
    return true;
}

}
