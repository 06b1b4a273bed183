#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Error.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Provisioning/CloudInitSettings.h"
#include "QuillmoorKit/Provisioning/ISO9660Writer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Settings the seed builder refuses: a user or group name that isn't a plain account name (it would
// reach the guest's shell and sudoers), or an account nobody could log in to.
class SeedSettingsError : public Error {
public:
    explicit SeedSettingsError(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const noexcept { return m_problems; }

private:
    std::vector<std::string> m_problems;
};

// A seed disc that couldn't be given a VM's new identity.
class SeedRenewalError : public Error {
public:
    using Error::Error;
};

// What a VM's new identity renews its seed for: a copy (a new id, name and card) or a new primary
// card from the VM's own settings.
enum class IdentityChange { copy, networkCard };

// The cloud-init seed documents and the seed disc "CloudInit.iso" of a VM bundle.
namespace CloudInitSeed {

    inline constexpr std::string_view fileName = "CloudInit.iso";
    inline constexpr std::string_view volumeName = "cidata";
    // The whole first-instance user-data, kept on the disc by a renewal that gives a guest keeping
    // itself less (see `rewrite`); cloud-init reads only its own names.
    inline constexpr std::string_view firstUserDataName = "first-user-data";
    // The console port whose opening by the guest's first cloud-init stage (the seed's `bootcmd`,
    // before the account and host keys are made) tells the host that the guest has read its seed.
    inline constexpr std::string_view signalPortName = "app.tarnwell.quillmoor.seed";

    // "quillmoor-" + the UUID in lower case.
    std::string instanceID(const UUID& vmID);
    // The instance id of a VM given a new primary card after its seed was made: the VM's id and
    // the card's address, so that the guest takes the card as a new instance's and configures it.
    std::string instanceID(const UUID& vmID, std::string_view macAddress);

    // A YAML double-quoted scalar; every character outside YAML's printable set, and the line
    // breaks YAML would fold, is escaped.
    std::string yamlQuoted(std::string_view text);

    std::string userData(const CloudInitSettings& settings);
    std::string metaData(const CloudInitSettings& settings);
    std::string metaData(std::string_view instanceID, std::string_view hostname);
    // DHCP on the card with this address, renamed to its address-based name ("enx" + 12 hex digits) so
    // that every renderer cloud-init has can configure it.
    std::string networkConfig(std::string_view macAddress);

    // Building blocks of the user-data.
    std::vector<std::string> writeFile(std::string_view path, std::string_view permissions, std::string_view content);
    std::string fstabCommand(std::string_view fstabLine);
    std::string openRCDesktopCommand(std::string_view service);
    // The script that installs the agent from the mounted seed disc.
    std::string agentInstallScript();
    // Mounts the shared folders only where the VM has them (a virtio file system device), so that
    // a VM without shares has no failed mount at boot.
    std::string shareMountCommand();
    // The udev rule that has systemd mount the shared folders when that device appears.
    std::string shareMountRule();
    // Opens the port named `signalPortName` where the VM has one, writing the instance id to it.
    std::string seedReadSignalCommand();
    // Removes host keys a power cut left empty; where no whole one is left, makes them again once
    // this instance's ssh module has run, and runs `unfinished` before that.
    std::string hostKeysMendCommand(std::string_view unfinished);

    // user-data, meta-data, network-config (when enabled), then the agent's disc files. Refuses
    // settings with problems or a group that is neither an account name nor a system group.
    std::vector<ISO9660Writer::File> files(const CloudInitSettings& settings);
    std::string makeISO(const CloudInitSettings& settings, Date date);

    std::filesystem::path discURL(const std::filesystem::path& bundle);
    bool hasDisc(const std::filesystem::path& bundle);

    // The root files of a seed disc in our layout (Joliet names); none for anything else.
    std::optional<std::vector<ISO9660Writer::File>> readFiles(std::string_view image);

    // The disc with a new instance id and, given a host name (a copy's), the meta-data's and the
    // first "hostname: " line of its user-data replaced, the copy setting its own host name and
    // host keys. Given a card's address, a network-config on the disc is made for that card
    // instead. An account made without a password is no longer locked by it: the new instance id
    // has cloud-init apply the account again, to a guest whose person may have given it a password
    // since. A guest that keeps itself (a new card for a guest that took its seed) keeps its host
    // keys and host name, and is given only what is safe to give again: Quillmoor's own steps (the
    // agent's install, the shared folders' mount rule) where the guest lacks them, and the account
    // only where there is none of its name; never its keys, password, time zone, packages, files
    // or commands again. The whole user-data is then kept as `firstUserDataName`, unless one is kept
    // already. Any other guest (a copy's, or one that hasn't booted its seed) gets the kept one
    // whole, and the kept file goes.
    std::optional<std::string> rewrite(std::string_view image, std::string_view instanceID,
        std::optional<std::string_view> hostname, Date date, std::optional<std::string_view> macAddress = std::nullopt,
        bool keepsTheGuest = false);

    // The card a disc in our layout names (lower case): its network-config's, or else the one in its
    // instance id; none where it names none.
    std::optional<std::string> card(std::string_view image);

    // The disc in `bundle` as it is and as renewed for `config`'s identity, not yet written: for
    // a copy its id, the name in its spec and its card; for a new card the VM's id with that card
    // and the disc's own host name, the guest kept as it is where the disk has booted its seed
    // (VMConfig::hasBootedSeed). None when the bundle has no disc. Throws SeedRenewalError when
    // the disc can't be read or rebuilt.
    struct Renewal {
        std::string before, after;
    };
    std::optional<Renewal> renewal(const std::filesystem::path& bundle, const VMConfig& config, IdentityChange change);

    // Whether a disc in our layout keeps a whole user-data beside a reduced one.
    bool keepsFirstUserData(std::string_view image);
    // Whether the bundle's disc has its guest open `signalPortName` once it has read it; false
    // where there is no disc, it can't be read, or it was made before its seed did so.
    bool signalsItsReading(const std::filesystem::path& bundle);
    // Whether the bundle's disc carries the agent's installer, which the first boot runs; false
    // where there is no disc or it can't be read.
    bool installsAgent(const std::filesystem::path& bundle);

    // Before a fresh boot: a disc naming another card than `config`'s (a new card's seed written but
    // not its settings) renewed for `config`'s card, the guest kept as it is where the disk has
    // booted its seed; for a disk that hasn't, a disc that keeps a whole user-data given it back,
    // with a network for the VM's own card and an instance id of its id and card; and for a disk
    // that has, such a disc given back (to another of its snapshots' disks) made to keep the guest,
    // its instance id as it is. True when the disc was written; throws SeedRenewalError when it
    // couldn't be.
    bool mendForStart(const std::filesystem::path& bundle, const VMConfig& config);

    // Gives a copied VM's seed its own identity. True when there is no disc or the new one was
    // written; false leaves the old disc untouched.
    bool renew(const std::filesystem::path& bundle, const UUID& vmID, std::string_view vmName,
        std::optional<std::string_view> macAddress = std::nullopt);
    // The same for a copy's configuration: its id, the name in its spec and its network card.
    bool renew(const std::filesystem::path& bundle, const VMConfig& config);
}

}
