/*
 * Turns the values of a form into a VM specification, lists what is wrong with them and builds the
 * VM's package. The size checks and the build both start from the same specification, so they see
 * the same numbers. Building doesn't run the checks itself, so a caller asks canCreate first.
 */
#include "QuillmoorKit/NewVM/IntelLinuxSetup.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Engine/QEMUGuestOptions.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/Rules/VMSpecLimits.h"

namespace qm {

VMSpec IntelLinuxSetup::spec() const
{
    // The form counts memory in GB and the specification in MB: 4 becomes 4096. The name goes in
    // as typed; create replaces it with the trimmed one.
    return { name, GuestOS::linux, CPUArch::x86_64, cpuCount, memoryGB * 1024, diskGB };
}

std::string IntelLinuxSetup::trimmedName() const
{
    return std::string(Text::trimmed(name, Text::spacesAndTabs));
}

std::vector<std::string> IntelLinuxSetup::problems(const HostInfo& host) const
{
    std::vector<std::string> found;
    if (!iso)
        found.push_back("Choose an installer disc image.");
    // Only spaces and tabs are trimmed, so a line break at the end of the name survives and is
    // reported.
    auto trimmed = trimmedName();
    if (trimmed.empty())
        found.push_back("Enter a name.");
    // The name becomes the package's folder name.
    else if (trimmed.find_first_of("\r\n/") != std::string::npos)
        found.push_back("A name can't contain a line break or \u201C/\u201D.");
    for (const auto& issue : VMSpecLimits::issues(spec(), host.cpuCount, host.memoryMB))
        found.push_back(VMSpecLimits::message(issue));
    return found;
}

bool IntelLinuxSetup::canCreate(const HostInfo& host, const std::optional<QEMUEngineInstallation>& engine) const
{
    // The engine is tested first because the next term dereferences it.
    return engine && QEMUEngineInstallation::isComplete(CPUArch::x86_64, *engine) && problems(host).empty();
}

QEMUMachineConfig IntelLinuxSetup::create(
    const std::filesystem::path& bundle, const QEMUEngineInstallation& engine) const
{
    auto settings = QEMUMachineConfig::forSpec(spec());
    settings.name = trimmedName();
    settings.installMedia = iso;
    settings.wantsTPM = false;
    settings.guestAgent = true;
    return QEMUVMFactory::create(bundle, settings, diskGB, QEMUGuestOptions {}, engine.root,
        [](const std::filesystem::path&, QEMUMachineConfig&) {});
}

int64_t IntelLinuxSetup::maxCPUs(const HostInfo& host)
{
    return std::max<int64_t>(host.cpuCount, 1);
}

int64_t IntelLinuxSetup::maxMemoryGB(const HostInfo& host)
{
    // Rounds down to whole gigabytes: 5000 MB left give 4. Less than 1024, even a negative rest on
    // a small host, gives 1.
    auto left = host.memoryMB - VMSpecLimits::hostReserveMB;
    return left < 1024 ? 1 : left / 1024;
}

}
