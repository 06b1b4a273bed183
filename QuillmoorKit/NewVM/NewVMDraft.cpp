/*
 * Keeps a draft consistent while its guest, installer and hardware are chosen in turn, then turns
 * it into a configuration. selectGuest lays down the base values, applySource puts an installer's
 * sizes and name over them, and clearSource drops the installer but keeps the sizes. Hardware set
 * by these methods passes through fitted; sizes a caller writes into `spec` directly are only
 * judged, by issues.
 */
#include "QuillmoorKit/NewVM/NewVMDraft.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Configuration/MACAddress.h"
#include "QuillmoorKit/Rules/VMSpecLimits.h"

#include <algorithm>

namespace qm {

namespace {

    DisplaySettings draftDisplay(GuestOS guest)
    {
        return DisplaySettings::suggested(
            guest, NewVMDraft::draftScreenWidth, NewVMDraft::draftScreenHeight, NewVMDraft::draftScreenScale);
    }

}

NewVMDraft::NewVMDraft(HostInfo host, std::optional<int64_t> freeDiskGB, std::optional<GuestOS> guest)
    : macAddress(MACAddress::random().description())
    , host(std::move(host))
    , freeDiskGB(freeDiskGB)
{
    // Linux values fill the sizes and display until a guest is chosen; `guest` itself stays empty,
    // so makeConfig still returns nothing.
    auto kind = guest.value_or(GuestOS::linux);
    // `this->host` is needed here, as the parameter of the same name has been moved from.
    spec = fitted(VMSpec::defaults(kind, this->host.arch));
    display = draftDisplay(kind);
    if (guest)
        selectGuest(*guest);
}

VMSpec NewVMDraft::fitted(const VMSpec& value) const
{
    return VMSpecLimits::fittedToHost(value, host.cpuCount, host.memoryMB, freeDiskGB);
}

void NewVMDraft::selectGuest(GuestOS chosen)
{
    // An empty `guest` differs from every value, so a first choice lands here too. Choosing the
    // same guest again keeps the installer, name and sizes.
    if (guest != chosen) {
        source.reset();
        osVersion.reset();
        nameEdited = false;
        spec = fitted(VMSpec::defaults(chosen, host.arch));
        display = draftDisplay(chosen);
    }
    guest = chosen;
    step = Step::source;
}

void NewVMDraft::applySource(InstallSource newSource, const std::string& suggestedName,
    const std::optional<VMSpec>& hardware, std::optional<std::string> newOSVersion)
{
    if (!guest)
        return;
    source = std::move(newSource);
    osVersion = std::move(newOSVersion);
    // Just the sizes are copied, so the guest and name in `spec` survive; without `hardware` the
    // current sizes stay.
    if (hardware) {
        spec.cpuCount = hardware->cpuCount;
        spec.memoryMB = hardware->memoryMB;
        spec.diskGB = hardware->diskGB;
        spec = fitted(spec);
    }
    if (!nameEdited)
        spec.name = VMLibrary::uniqueName(suggestedName, takenNames);
}

void NewVMDraft::clearSource()
{
    source.reset();
    osVersion.reset();
    if (step == Step::configure)
        step = Step::source;
}

bool NewVMDraft::isStepComplete() const
{
    switch (step) {
    case Step::guest:
        return guest.has_value();
    case Step::source:
        return source.has_value();
    case Step::configure:
        return source && !Text::trimmed(spec.name).empty() && !VMSpecLimits::anyBlocking(issues());
    }
    return false;
}

std::vector<VMSpec::Issue> NewVMDraft::issues() const
{
    return VMSpecLimits::allIssues(spec, host.cpuCount, host.memoryMB, freeDiskGB);
}

std::pair<int64_t, int64_t> NewVMDraft::memoryBounds() const
{
    auto lower = VMSpecLimits::minimumMemoryMB(spec.guest);
    // A host with too little memory gets the range lower to lower, never an inverted one.
    auto upper = host.memoryMB - VMSpecLimits::hostReserveMB;
    return { lower, upper > lower ? upper : lower };
}

std::pair<int64_t, int64_t> NewVMDraft::diskBounds() const
{
    // The upper end follows the draft's own size between 2000 and 65536: 64 gives 2000, 3000 gives
    // 3000 and 100000 gives 65536.
    return { VMSpecLimits::minimumDiskGB(spec.guest), std::min<int64_t>(std::max<int64_t>(spec.diskGB, 2000), 65536) };
}

std::optional<VMConfig> NewVMDraft::makeConfig(Date createdAt) const
{
    if (!guest || !source)
        return std::nullopt;
    VMAppearance appearance;
    if (spec.guest == GuestOS::other)
        appearance.icon = VMIcon::symbol(otherSymbol);
    return VMConfig(UUID::random(), spec, display, NetworkSettings { macAddress }, sound, {}, true, rosetta, {}, {},
        wholeSeconds(createdAt), std::nullopt, osVersion, source->distributionID, PendingInstall { *source, {} },
        std::nullopt, false, appearance);
}

}
