#pragma once

#include "Platform/Core/UUID.h"
#include "Platform/Virtualization/VirtualMachineConfiguration.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

#include <map>

namespace qm::LiveDiscs {

// The tag of every USB mass-storage device that carries a changeable disc.
const UUID& deviceUUID();

// The last step of building a machine: nested virtualization, the installer disc's tag and the
// USB controller. Does nothing below host feature level 15. `nestedSupported` is the host's answer.
void configure(
    VirtualMachineConfiguration& configuration, const VMConfig& config, int64_t hostMajorVersion, bool nestedSupported);
// Tags the last USB disc-image device that holds the installer medium.
void tagInstallerDisc(VirtualMachineConfiguration& configuration, const VMConfig& config);

// What a live change left in a running VM: the inserted disc, or none after an eject.
struct Entry {
    std::optional<std::string> path;
    bool operator==(const Entry&) const = default;
};

// The record of live changes in current runs. Main queue only.
class Record {
public:
    static Record& shared();
    const std::map<UUID, Entry>& entries() const { return m_entries; }
    [[nodiscard]] Subscription observe(std::function<void()> changed);
    void record(std::optional<std::string> path, const UUID& id);
    void forget(const UUID& id);

private:
    std::map<UUID, Entry> m_entries;
    Observable<uint64_t> m_revision { 0 };
};

// Whether a disc can be inserted or ejected in the running VM now.
bool canHotPlug(const VMRunner& runner, const std::optional<VMConfig>& config, int64_t hostMajorVersion);
// Attaches the image read-only and tagged; nothing happens where hot plugging isn't possible.
void insert(const std::filesystem::path& url, const VMRunner& runner, int64_t hostMajorVersion,
    std::function<void(std::exception_ptr)> completion);
// Detaches every tagged device; the first failure ends it.
void eject(const VMRunner& runner, int64_t hostMajorVersion, std::function<void(std::exception_ptr)> completion);
// The disc in the VM's machine: the live change's, else the one the run started with.
std::optional<std::string> discPath(const VMRunner& runner, const UUID& id, const Record& record = Record::shared());

}
