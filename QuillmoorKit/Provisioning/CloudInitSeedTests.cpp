#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "Platform/Testing/AnotherUser.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/SHA512Crypt.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sys/stat.h>

using namespace qm;

namespace {

// A fixed time, so that the sample discs don't depend on the clock.
const Date sampleDate = std::chrono::system_clock::from_time_t(1714979289);
// Parsed from capitals on purpose: the instance ids expected below are in lower case, so they also
// show that the id is lowered.
const UUID vmID = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// What the tests see of the image is mostly its admin group, which becomes the account's group,
// and its two package lists: the guest packages are in the plain document, the desktop's only once
// installDesktop is set. Changing a value here changes the exact document expected in
// UserDataLinesForKeysOnlyAccount.
CloudImage sampleImage()
{
    CloudImage image;
    image.id = "debian-12";
    image.distributionID = "debian";
    image.name = "Debian";
    image.version = "12.8";
    image.shortVersion = "12";
    image.imageURL = "https://cloud.debian.org/images/cloud/bookworm/latest/debian-12-genericcloud-arm64.qcow2";
    image.checksumURL = "https://cloud.debian.org/images/cloud/bookworm/latest/SHA512SUMS";
    image.recommended = { 2, 2048, 20 };
    image.adminGroup = "sudo";
    image.guestPackages = { "qemu-guest-agent" };
    image.desktopPackages = { "task-xfce-desktop" };
    image.desktopMemoryMB = 4096;
    image.writesNetworkConfig = true;
    return image;
}

// An account with a key and no password, the base that the tests change one setting at a time. The
// full name holds quotes, a backslash and a tab, so that each document made from it also exercises
// the YAML quoting. Tests that expect a network-config set macAddress themselves.
CloudInitSettings sampleSettings()
{
    return CloudInitSettings::make(sampleImage(), vmID, "Dev Box", "dev", "Dev \"The\" \\Person\t", std::nullopt,
        { "ssh-ed25519 AAAAC3Nza dev@host" }, "Europe/Berlin", false, false);
}

LinuxAgentPayload samplePayload()
{
    // Each file's contents hold its own name, so a disc that mixed up two of the agent's files
    // would fail the comparison, where equal contents would hide it.
    LinuxAgentPayload payload;
    for (const auto& name : LinuxAgentPayload::fileNames())
        payload.files[name] = "contents of " + name + "\n";
    payload.version = "1.0.0";
    return payload;
}

// The documents as PyYAML (cloud-init's parser) reads them, as JSON, in one run; none without python3-yaml.
std::optional<std::vector<Json>> yamlLoadAll(const std::vector<std::string>& documents)
{
    // None means that the caller can't check through YAML, and callers then skip or go on. The
    // text comparisons that need no parser are therefore best made before this is called.
    if (!PeerProgram::exists("python3"))
        return std::nullopt;
    // The documents travel as one JSON array on standard input and come back as one JSON array in
    // the same order, so result k belongs to document k. One run for the lot saves starting Python
    // once per document.
    auto result = PeerProgram::run({ "python3", "-c",
                                       "import sys, json, yaml\n"
                                       "docs = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                       "print(json.dumps([yaml.safe_load(d) for d in docs]))" },
        JsonCoding::compact(Json(documents)));
    // A missing PyYAML shows up only as Python's import error in the output, so it is told apart
    // by its text before the status is looked at; otherwise a machine without the module would
    // fail the test instead of skipping it.
    if (!result || result->output.find("No module named 'yaml'") != std::string::npos)
        return std::nullopt;
    // A document that PyYAML can't parse ends the script with a status other than 0. That is
    // recorded as a failure here, with EXPECT since ASSERT can't be used in a function that
    // returns a value, and the none returned next keeps the caller from indexing missing results.
    EXPECT_EQ(result->status, 0) << result->output;
    if (result->status != 0)
        return std::nullopt;
    return JsonCoding::parse(result->output).get<std::vector<Json>>();
}

// The script gives one result per document, so a list of one has its answer at index 0.
std::optional<Json> yamlLoad(const std::string& document)
{
    auto all = yamlLoadAll({ document });
    return all ? std::optional((*all)[0]) : std::nullopt;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A folder standing for a guest's root, with stand-ins for the programs the seed's steps call that
// act on the whole system (the account's, cloud-init's, the mounts', ssh-keygen), which log to
// "/log" there; a step runs with the guest's paths moved into it.
struct GuestSandbox {
    std::filesystem::path root, bin;
    // The text of `root`, for joining with absolute guest paths such as "/etc/fstab"; joining
    // those with the path operator would drop the root. It is initialised from `root`, so it has
    // to stay declared after it.
    std::string r;

    explicit GuestSandbox(const std::filesystem::path& folder)
        : root(folder / "guest")
        , bin(folder / "bin")
        , r(root.string())
    {
        std::filesystem::create_directories(bin);
        // The account exists exactly when the file "account" does, whatever name is asked for. A
        // test makes the file to say that the guest already has its user.
        stub("id", "[ -e " + r + "/account ]");
        // Logs the words it was called with and then the file named by its second word, so the
        // steps must call it as "cloud-init --file PATH ...". The log thus holds the very
        // configuration the step handed over, even if the step deletes that file afterwards.
        stub("cloud-init", "echo \"cloud-init $*\" >> " + r + "/log; cat \"$2\" >> " + r + "/log");
        stub("mount", "[ \"$1\" = -o ] && echo 'echo installed >> " + r + "/log' > \"$4/quillmoor-install.sh\"; true");
        stub("umount", "rm -f \"$1/quillmoor-install.sh\"");
        // Writes a key only where no file of that name exists, as "ssh-keygen -A" does. An empty
        // key file is therefore left empty unless the step under test removes it first, which is
        // what the power-cut cases depend on.
        stub("ssh-keygen",
            "echo \"ssh-keygen $*\" >> " + r + "/log; for f in " + r + "/etc/ssh/ssh_host_ed25519_key " + r
                + "/etc/ssh/ssh_host_ed25519_key.pub; do [ -e \"$f\" ] || echo made > \"$f\"; done");
    }
    void stub(const std::string& name, const std::string& body) const
    {
        // The steps find these by name through PATH, so each needs its interpreter line and the
        // execute permission set below.
        FileIO::writeAtomically(bin / name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    void run(std::string command) const
    {
        // Puts the sandbox's root in front of each guest path, so that "/etc/fstab" becomes
        // "<root>/etc/fstab" and a step can't touch the machine running the test. Paths outside
        // these four folders stay as they are, so a step that writes elsewhere needs its folder
        // added here. After an insertion the search moves on past the root and the folder's name,
        // or it would find the same place again without end.
        for (std::string top : { "/etc", "/var/lib", "/usr/local", "/dev/disk" })
            for (size_t at = 0; (at = command.find(top, at)) != std::string::npos; at += r.size() + top.size()) {
                // Only a whole folder name counts: "/etc/ssh" and a closing "/etc" are moved,
                // "/etcetera" is not. The end of the command is treated as a space.
                char next = at + top.size() < command.size() ? command[at + top.size()] : ' ';
                if (next == '/' || next == ' ')
                    command.insert(at, r);
            }
        auto ran = PeerProgram::run({ "env", "PATH=" + bin.string() + ":/usr/bin:/bin", "sh", "-c", command });
        // An ASSERT leaves this method only; the test that called it goes on with its own checks.
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran->status, 0) << command << "\n" << ran->output;
    }
    std::string read(const std::string& path) const
    {
        // "(none)" keeps a missing file apart from an empty one, a difference the host key cases
        // turn on: an emptied key reads as "", a removed one as "(none)". The error code keeps the
        // existence check itself from throwing.
        std::error_code error;
        return std::filesystem::exists(r + path, error) ? FileIO::read(r + path) : std::string("(none)");
    }
    void write(const std::string& path, const std::string& contents) const
    {
        // A case starts from a bare root, so the folders above the file may not exist yet.
        std::filesystem::create_directories(std::filesystem::path(r + path).parent_path());
        FileIO::writeAtomically(r + path, contents);
    }
};

// A seed disc's files by name; none for a disc that isn't one.
std::map<std::string, std::string> filesOf(const std::string& image)
{
    // An image that can't be read gives an empty map. Callers look names up with [], which gives
    // "" for a missing file and adds the name, so a test for absence must use contains() before
    // such a lookup. value_or returns a vector of its own, which is why the loop may run over it
    // after the temporary optional is gone.
    std::map<std::string, std::string> named;
    for (auto& file : CloudInitSeed::readFiles(image).value_or(std::vector<ISO9660Writer::File> {}))
        named[file.name] = file.contents;
    return named;
}

}

TEST(CloudInitSeed, MetaNetworkAndInstanceID)
{
    // Pins the exact form, since the guest compares this text with the instance id it saw before:
    // a change of form would make existing guests take their seed for a new instance's.
    EXPECT_EQ(CloudInitSeed::instanceID(vmID), "quillmoor-e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    auto settings = sampleSettings();
    EXPECT_EQ(settings.hostname, "dev-box");
    EXPECT_EQ(CloudInitSeed::metaData(settings),
        "instance-id: \"quillmoor-e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"\nlocal-hostname: \"dev-box\"\n");
    // The address goes in with mixed case and must come out in lower case in both places: matched
    // as "52:54:00:ab:cd:01" and, with its colons dropped, as the name "enx525400abcd01".
    auto network = yamlLoad(CloudInitSeed::networkConfig("52:54:00:AB:cd:01"));
    if (!network)
        GTEST_SKIP() << "python3-yaml is not installed";
    // Matched by the card's address and named, so that every renderer (not only netplan) has an
    // interface name to configure; cloud-init renames the card before networking starts.
    EXPECT_EQ(*network, JsonCoding::parse(R"({"version":2,"ethernets":{"primary":{
        "match":{"macaddress":"52:54:00:ab:cd:01"},"set-name":"enx525400abcd01","dhcp4":true,"dhcp6":true}}})"));
}

TEST(CloudInitSeed, UserDataLinesForKeysOnlyAccount)
{
    // The whole document is compared as text, so the order of keys and commands is fixed as well
    // as their values. Its first line must be "#cloud-config", by which cloud-init knows the
    // format. In the first boot command the key mending is given ":", the shell's empty command,
    // as the thing to run before it makes keys, since a first instance has nothing to finish
    // there.
    std::string expected = "#cloud-config\n"
                           "hostname: \"dev-box\"\n"
                           "preserve_hostname: false\n"
                           "manage_etc_hosts: true\n"
                           "timezone: \"Europe/Berlin\"\n"
                           "bootcmd:\n"
                           "  - [sh, -c, "
        + CloudInitSeed::yamlQuoted(CloudInitSeed::hostKeysMendCommand(":")) + "]\n  - [sh, -c, "
        + CloudInitSeed::yamlQuoted(CloudInitSeed::seedReadSignalCommand())
        + "]\n"
          "users:\n"
          "  - name: \"dev\"\n"
          "    gecos: \"Dev \\\"The\\\" \\\\Person\\t\"\n"
          "    groups: [\"sudo\"]\n"
          "    shell: \"/bin/bash\"\n"
          "    sudo: \"ALL=(ALL) NOPASSWD:ALL\"\n"
          "    lock_passwd: true\n"
          "    ssh_authorized_keys:\n"
          "      - \"ssh-ed25519 AAAAC3Nza dev@host\"\n"
          "ssh_pwauth: false\n"
          "package_update: true\n"
          "packages:\n"
          "  - \"qemu-guest-agent\"\n"
          "write_files:\n"
          "  - path: \"/etc/udev/rules.d/90-quillmoor-share.rules\"\n"
          "    permissions: \"0644\"\n"
          "    content: |\n"
          "      # Written by Quillmoor: mounts the shared folders when the VM has them.\n"
          "      SUBSYSTEM==\"virtio\", ENV{MODALIAS}==\"virtio:d0000001Av*\", TAG+=\"systemd\", "
          "ENV{SYSTEMD_WANTS}+=\"mnt-host.mount\"\n"
          "runcmd:\n"
          "  - [mkdir, -p, \"/mnt/host\"]\n"
          "  - [sh, -c, \"grep -q '^quillmoor ' /etc/fstab || echo 'quillmoor /mnt/host virtiofs "
          "rw,nofail,noauto 0 0' >> /etc/fstab\"]\n"
          "  - [sh, -c, \"if grep -qs '^virtio:d0000001Av' /sys/bus/virtio/devices/*/modalias; then "
          "mount /mnt/host || true; fi\"]\n";
    // Any change to the generated text has to be made in the expected text above too. The sample
    // must also be free of problems, or the tests that build a disc from it would be refused.
    EXPECT_EQ(CloudInitSeed::userData(sampleSettings()), expected);
    EXPECT_TRUE(sampleSettings().problems().empty());
}

TEST(CloudInitSeed, UserDataVariantsReadBackThroughYAML)
{
    // A fixed salt gives the same hash on each run, so the expected text can hold it.
    std::string hash = SHA512Crypt::hash("secret", "0123456789abcdef");
    // Each case changes one aspect of the sample settings and lists fragments that the document
    // must and must not hold. The absent ones catch a setting that leaks: with a password,
    // "NOPASSWD" must be gone, and without zypper no sudoers file may appear.
    struct Case {
        std::string label;
        std::function<void(CloudInitSettings&)> change;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The pairs show which settings act together. zypper adds its sudoers line only with a
    // password, since an account with keys alone uses sudo without one. OpenRC swaps the systemd
    // commands for rc-update and rc-service, and the udev rule for a start script in local.d.
    // Clearing the packages also removes package_update, while the shares' steps stay in even the
    // barest document.
    const Case cases[] = {
        { "password", [&](auto& s) { s.passwordHash = hash; },
            { "    sudo: \"ALL=(ALL) ALL\"\n    lock_passwd: false\n    passwd: \"" + hash + "\"\n",
                "ssh_pwauth: true\n" },
            { "NOPASSWD", "sudoers" } },
        { "zypper password", [&](auto& s) { s.passwordHash = hash, s.packageManager = CloudPackageManager::zypper; },
            { "write_files:\n  - path: /etc/sudoers.d/50-quillmoor\n    permissions: \"0440\"\n    content: |\n"
              "      Defaults:dev !targetpw\n" },
            {} },
        { "zypper keys only", [&](auto& s) { s.packageManager = CloudPackageManager::zypper; }, {}, { "sudoers" } },
        { "rosetta systemd", [&](auto& s) { s.rosetta = true; },
            { "/etc/binfmt.d/rosetta.conf", "systemd-binfmt.service.d/rosetta.conf",
                "  - [sh, -c, \"grep -q '^rosetta ' /etc/fstab || echo 'rosetta /media/rosetta virtiofs ro,nofail 0 0' "
                ">> /etc/fstab\"]\n",
                "systemctl daemon-reload && systemctl restart systemd-binfmt || true" },
            {} },
        { "rosetta openrc", [&](auto& s) { s.rosetta = true, s.initSystem = CloudInitSystem::openrc; },
            { "/etc/binfmt.d/rosetta.conf", "rc-update add binfmt boot && rc-service binfmt restart || true" },
            { "systemd-binfmt.service.d" } },
        { "desktop systemd", [&](auto& s) { s.installDesktop = true; },
            { "  - \"task-xfce-desktop\"\n", "  - [systemctl, set-default, graphical.target]\n",
                "systemctl start --no-block display-manager.service || systemctl enable --now --no-block gdm.service "
                "|| true" },
            {} },
        { "desktop openrc", [&](auto& s) { s.installDesktop = true, s.initSystem = CloudInitSystem::openrc; },
            { "rc-update add lightdm default && rc-service dbus start && rc-service lightdm start || true" }, {} },
        { "nothing optional", [&](auto& s) { s.packages.clear(), s.timezone = "", s.fullName = "", s.sshKeys.clear(); },
            { "runcmd:\n", "write_files:\n  - path: \"/etc/udev/rules.d/90-quillmoor-share.rules\"\n" },
            { "packages:", "package_update", "timezone:", "gecos:", "ssh_authorized", "local.d" } },
        { "openrc", [&](auto& s) { s.initSystem = CloudInitSystem::openrc; },
            { "  - path: \"/etc/local.d/quillmoor-share.start\"\n    permissions: \"0755\"\n    content: |\n"
              "      #!/bin/sh\n      if grep -qs '^virtio:d0000001Av' /sys/bus/virtio/devices/*/modalias; then mount "
              "/mnt/host || true; fi\n",
                "  - [sh, -c, \"rc-update add local default || true\"]\n" },
            { "udev" } },
        { "groups and agent",
            [&](auto& s) {
                // A group is added after the account exists, with usermod first and addgroup for
                // guests that lack it. The closing "|| true" lets the remaining commands run where
                // neither works, for instance because the group doesn't exist.
                s.extraGroups = { "docker", "libvirt" }, s.linuxAgent = samplePayload();
            },
            { "  - [sh, -c, \"usermod -aG docker dev || addgroup dev docker || true\"]\n",
                "  - path: \"/etc/quillmoor-agent.conf\"\n    permissions: \"0644\"\n",
                "  - [sh, \"/var/lib/quillmoor/install-agent.sh\"]\n" },
            {} },
    };
    // Settings and documents are collected at the same index as their case, so that the parsed
    // results can be matched to both after a single Python run.
    std::vector<CloudInitSettings> variants;
    std::vector<std::string> documents;
    for (const auto& c : cases) {
        auto settings = sampleSettings();
        c.change(settings);
        std::string document = CloudInitSeed::userData(settings);
        for (const auto& part : c.present)
            EXPECT_TRUE(contains(document, part)) << c.label << ": missing " << part << "\n" << document;
        for (const auto& part : c.absent)
            EXPECT_FALSE(contains(document, part)) << c.label << ": has " << part;
        variants.push_back(settings);
        documents.push_back(document);
    }
    // The fragments have been checked by now; without a parser only the reading back is skipped.
    auto parsedAll = yamlLoadAll(documents);
    if (!parsedAll)
        GTEST_SKIP() << "python3-yaml is not installed";
    // Reads back what the fragments can't show: that quoting, indentation and nesting give the
    // parser the very values that the settings hold, such as the tab and quotes in the full name.
    for (size_t k = 0; k < variants.size(); ++k) {
        const auto& settings = variants[k];
        const Json& parsed = (*parsedAll)[k];
        const Json& user = parsed["users"][0];
        EXPECT_EQ(user["name"], settings.username) << cases[k].label;
        if (!settings.fullName.empty()) {
            EXPECT_EQ(user["gecos"], settings.fullName) << cases[k].label;
        }
        if (settings.passwordHash) {
            EXPECT_EQ(user["passwd"], *settings.passwordHash) << cases[k].label;
        }
        // Mounted at boot only where the VM has a virtio file system device.
        auto& mount = parsed["write_files"].back();
        // The file that mounts the shares is expected last in write_files in every variant, after
        // sudoers, Rosetta and agent files. The two init systems get the same mount by different
        // means: a script that runs the command at each boot, or a rule that systemd acts on.
        if (settings.initSystem == CloudInitSystem::openrc) {
            EXPECT_EQ(mount["path"], "/etc/local.d/quillmoor-share.start") << cases[k].label;
            EXPECT_EQ(mount["content"], "#!/bin/sh\n" + CloudInitSeed::shareMountCommand() + "\n") << cases[k].label;
        } else {
            EXPECT_EQ(mount["path"], "/etc/udev/rules.d/90-quillmoor-share.rules") << cases[k].label;
            EXPECT_EQ(mount["content"], CloudInitSeed::shareMountRule()) << cases[k].label;
        }
        // The shares' steps lead runcmd whatever else is set: the folder at index 0, the fstab
        // line at 1, the mount at 2. The order matters, since "mount /mnt/host" finds its device
        // and options in the fstab line and needs the folder to exist.
        EXPECT_EQ(parsed["runcmd"][2], Json::array({ "sh", "-c", CloudInitSeed::shareMountCommand() }))
            << cases[k].label;
        // With an agent its two files come first, the configuration and then the install script.
        // The configuration's line for the share has no "ro", so the share is mounted writable.
        if (settings.linuxAgent) {
            EXPECT_EQ(parsed["write_files"][0]["content"],
                "# Quillmoor agent: shared folders to mount (mount TAG PATH [ro]).\nmount quillmoor /mnt/host\n");
            EXPECT_EQ(parsed["write_files"][1]["content"], CloudInitSeed::agentInstallScript());
        }
    }
}

TEST(CloudInitSeed, CloudInitAcceptsTheDocuments)
{
    if (!PeerProgram::exists("cloud-init"))
        GTEST_SKIP() << "cloud-init is not installed";
    // Turns the optional parts on together, Rosetta, desktop, password, zypper, an extra group and
    // the agent, so that one run of the schema check covers the keys that each of them adds.
    auto settings = sampleSettings();
    settings.passwordHash = SHA512Crypt::hash("secret", SHA512Crypt::makeSalt());
    settings.rosetta = true;
    settings.installDesktop = true;
    settings.extraGroups = { "video" };
    settings.packageManager = CloudPackageManager::zypper;
    settings.linuxAgent = samplePayload();
    TemporaryFolder folder;
    auto userData = folder.path() / "user-data";
    FileIO::writeAtomically(userData, CloudInitSeed::userData(settings));
    // Both the status and the message are checked below, so an older or newer cloud-init that
    // reports differently shows its full output in the failure.
    auto schema = PeerProgram::run({ "cloud-init", "schema", "--config-file", userData.string() });
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->status, 0) << schema->output;
    EXPECT_TRUE(contains(schema->output, "Valid cloud-config")) << schema->output;
}

TEST(CloudInitSeed, EveryRendererConfiguresTheCard)
{
    if (!PeerProgram::exists("cloud-init"))
        GTEST_SKIP() << "cloud-init is not installed";
    TemporaryFolder folder;
    auto network = folder.path() / "network-config";
    FileIO::writeAtomically(network, CloudInitSeed::networkConfig("52:54:00:ab:cd:01"));
    // The file each renderer writes, and what must be in it for the card to get an address.
    // cloud-init's sysconfig renderer needs a distribution of its own family.
    struct Case {
        const char* renderer;
        const char* distro;
        const char* file;
        std::vector<std::string> needs;
    } cases[] = {
        { "eni", "debian", "etc/network/interfaces.d/50-cloud-init",
            { "auto enx525400abcd01", "iface enx525400abcd01 inet dhcp", "iface enx525400abcd01 inet6 dhcp" } },
        { "networkd", "debian", "etc/systemd/network/10-cloud-init-enx525400abcd01.network",
            { "MACAddress=52:54:00:ab:cd:01", "Name=enx525400abcd01", "DHCP=yes" } },
        { "netplan", "debian", "etc/netplan/50-cloud-init.yaml",
            { "52:54:00:ab:cd:01", "set-name: enx525400abcd01", "dhcp4: true" } },
        { "sysconfig", "rhel", "etc/sysconfig/network-scripts/ifcfg-enx525400abcd01",
            { "DEVICE=enx525400abcd01", "BOOTPROTO=dhcp", "HWADDR=52:54:00:ab:cd:01" } },
    };
    // Each renderer writes into a folder of its own, so the file read back can't be one that an
    // earlier renderer left.
    for (auto& c : cases) {
        auto out = folder.path() / c.renderer;
        // The networkd renderer gives its file to systemd-network.
        auto words = AnotherUser::rootOverOthers();
        // The words from AnotherUser go in front as a prefix to the command, so the command itself
        // has to be appended to them and not the other way round.
        words.insert(words.end(),
            { "cloud-init", "devel", "net-convert", "-p", network.string(), "-k", "yaml", "-D", c.distro, "-d",
                out.string(), "-O", c.renderer });
        auto converted = PeerProgram::run(words);
        ASSERT_TRUE(converted);
        // ASSERT, because the file read next exists only if the conversion worked.
        ASSERT_EQ(converted->status, 0) << c.renderer << ": " << converted->output;
        std::string text = FileIO::read(out / c.file);
        for (auto& line : c.needs)
            EXPECT_TRUE(contains(text, line)) << c.renderer << " lacks " << line << ":\n" << text;
    }
}

TEST(CloudInitSeed, QuotingSurvivesYAMLForEveryCharacterClass)
{
    EXPECT_EQ(CloudInitSeed::yamlQuoted(""), "\"\"");
    EXPECT_EQ(CloudInitSeed::yamlQuoted("a\x01"
                                        "b"),
        "\"a\\x01b\"");
    EXPECT_EQ(CloudInitSeed::yamlQuoted("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
    EXPECT_EQ(CloudInitSeed::yamlQuoted("\xC2\x86"), "\"\\x86\"");
    EXPECT_EQ(CloudInitSeed::yamlQuoted("\xEF\xBF\xBF"), "\"\\uFFFF\"");

    // Control characters, C1 controls, NEL, line separators and non-characters in a full name.
    std::string name
        = "A\x01\x1f\x7f\xC2\x80\xC2\x85\xC2\x9f\xC2\xA0\xE2\x80\xA8\xEF\xBF\xBE\xEF\xBF\xBF\xF0\x9F\x90\xA7\"\\\t\r\n";
    // A user can type or paste such text as a full name or as the comment of an SSH key, and one
    // raw control character would make the parser refuse the whole document.
    auto settings = sampleSettings();
    settings.fullName = name;
    settings.sshKeys = { "ssh-ed25519 AAAA J\xC3\xB6rg\xC2\x86" };
    auto parsed = yamlLoad(CloudInitSeed::userData(settings));
    if (!parsed)
        GTEST_SKIP() << "python3-yaml is not installed";
    // Compared after parsing, so the test accepts whatever escapes are used as long as the same
    // bytes come back, the four-byte character, the tab and the line end included.
    EXPECT_EQ((*parsed)["users"][0]["gecos"], name);
    EXPECT_EQ((*parsed)["users"][0]["ssh_authorized_keys"][0], settings.sshKeys[0]);
}

TEST(CloudInitSeed, WriteFileIndentationAndShellFragments)
{
    // The content sits under "content: |", where each line needs the block's indentation. An empty
    // line is written without spaces, and the single line end after "b" comes from the block
    // itself, so "a", "" and "b" give back exactly "a\n\nb\n".
    EXPECT_EQ(CloudInitSeed::writeFile("/x", "0644", "a\n\nb\n"),
        (std::vector<std::string> {
            "  - path: \"/x\"", "    permissions: \"0644\"", "    content: |", "      a", "", "      b" }));
    // The first word of the line is the mark it is recognised by: grep looks for it at a line's
    // start with the space after it, and the line is added only where that fails.
    EXPECT_EQ(CloudInitSeed::fstabCommand("rosetta /media/rosetta virtiofs ro,nofail 0 0"),
        "grep -q '^rosetta ' /etc/fstab || echo 'rosetta /media/rosetta virtiofs ro,nofail 0 0' >> /etc/fstab");

    if (!PeerProgram::exists("sh"))
        GTEST_SKIP() << "sh is not installed";
    // The fstab command, pointed at a stand-in file, adds its line once however often it runs.
    TemporaryFolder folder;
    // The line for "quillmoorx" begins with the same letters as the one to be added. Only the
    // space in the pattern keeps it from passing for the real entry, in which case the share would
    // never be added.
    auto fstab = folder.path() / "fstab";
    FileIO::writeAtomically(fstab, "UUID=1 / ext4 defaults 0 1\nquillmoorx /elsewhere none 0 0\n");
    std::string command = CloudInitSeed::fstabCommand("quillmoor /mnt/host virtiofs rw,nofail 0 0");
    for (size_t at; (at = command.find("/etc/fstab")) != std::string::npos;)
        command.replace(at, 10, fstab.string());
    // The second run must find the line of the first and add nothing, which the expected contents
    // below show by holding it once.
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(PeerProgram::run({ "sh", "-c", command })->status, 0);
    EXPECT_EQ(FileIO::read(fstab),
        "UUID=1 / ext4 defaults 0 1\nquillmoorx /elsewhere none 0 0\nquillmoor /mnt/host virtiofs rw,nofail 0 0\n");

    // "sh -n" parses a script without running it, so the install and desktop commands can be
    // checked here although they would change the system.
    std::vector<std::string> scripts { CloudInitSeed::agentInstallScript(), command + "\n",
        CloudInitSeed::openRCDesktopCommand("lightdm") + "\n" };
    for (const auto& script : scripts) {
        EXPECT_EQ(PeerProgram::run({ "sh", "-n" }, script)->status, 0) << script;
        if (PeerProgram::exists("shellcheck")) {
            // "A && B || true" is meant: the commands are best effort.
            auto check = PeerProgram::run({ "shellcheck", "-s", "sh", "-S", "warning", "-" }, script);
            EXPECT_EQ(check->status, 0) << check->output;
        }
    }
}

TEST(CloudInitSeed, BinfmtRegistrationMatchesAnX86ELF)
{
    auto settings = sampleSettings();
    settings.rosetta = true;
    auto parsed = yamlLoad(CloudInitSeed::userData(settings));
    if (!parsed)
        GTEST_SKIP() << "python3-yaml is not installed";
    // Of the files written for Rosetta the binfmt line comes first, so index 0 is the registration
    // itself.
    std::string line = (*parsed)["write_files"][0]["content"];
    // ":name:M::magic:mask:interpreter:flags" with \xHH escapes as literal text.
    std::vector<std::string> fields;
    // Starts at 1 to step over the leading colon, which is the field separator. A field is stored
    // when the colon after it is found, so the six stored are name, type, offset (empty), magic,
    // mask and interpreter; the flags have no colon after them and are left out.
    for (size_t start = 1, end; (end = line.find(':', start)) != std::string::npos; start = end + 1)
        fields.push_back(line.substr(start, end - start));
    ASSERT_GE(fields.size(), 6u);
    // Turns the four characters \x7f, for example, into the one byte 0x7f, as the kernel does on
    // reading the line; k += 3 and the loop's own step together pass over all four. Other
    // characters stand for themselves.
    auto decode = [](const std::string& text) {
        std::string out;
        for (size_t k = 0; k < text.size(); ++k) {
            if (text[k] == '\\' && k + 3 < text.size() + 1 && text[k + 1] == 'x') {
                out.push_back(char(std::stoi(text.substr(k + 2, 2), nullptr, 16)));
                k += 3;
            } else {
                out.push_back(text[k]);
            }
        }
        return out;
    };
    // Twenty bytes reach to the end of e_machine, the ELF header's field for the processor at
    // offsets 18 and 19. A shorter magic couldn't tell x86-64 programs from the guest's own, and
    // the kernel needs a mask of the same length.
    std::string magic = decode(fields[3]), mask = decode(fields[4]);
    ASSERT_EQ(magic.size(), 20u);
    ASSERT_EQ(mask.size(), 20u);
    EXPECT_EQ(fields[5], "/media/rosetta/rosetta");
    // binfmt_misc accepts a file when its header and the magic agree on every bit of the mask.
    auto matches = [&](const std::string& header) {
        for (size_t k = 0; k < 20; ++k)
            if ((header[k] ^ magic[k]) & mask[k]) // the kernel's binfmt_misc test
                return false;
        return true;
    };
    // The machine's own program serves as the sample where it is one for x86-64 (0x3e in the low
    // byte of e_machine). On other machines only the refusal of a script is checked, padded from
    // 10 to the 20 characters that the comparison reads.
    std::string elf = FileIO::read("/bin/true").substr(0, 20);
    if (uint8_t(elf[18]) == 0x3e) {
        EXPECT_TRUE(matches(elf));
    }
    EXPECT_FALSE(matches(std::string("#!/bin/sh\n") + std::string(10, ' ')));
}

TEST(CloudInitSeed, DiscFilesReadBackAndAgentOrderIsFixed)
{
    auto settings = sampleSettings();
    settings.macAddress = "52:54:00:ab:cd:01";
    settings.linuxAgent = samplePayload();
    // Added in the order b, a, to show that files without a fixed place follow the known ones
    // sorted by name.
    settings.linuxAgent->files["b-extra"] = "b";
    settings.linuxAgent->files["a-extra"] = "a";
    auto files = CloudInitSeed::files(settings);
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.name);
    // cloud-init's own documents come first, then the agent's files in their fixed order, then the
    // rest. An order that varied would make discs with the same contents differ.
    EXPECT_EQ(names,
        (std::vector<std::string> { "user-data", "meta-data", "network-config", "quillmoor-agent-aarch64",
            "quillmoor-agent-x86_64", "quillmoor-agent.service", "quillmoor-agent.openrc", "quillmoor-agent.conf",
            "quillmoor-install.sh", "a-extra", "b-extra" }));

    auto read = CloudInitSeed::readFiles(CloudInitSeed::makeISO(settings, sampleDate));
    ASSERT_TRUE(read);
    // The disc's directory is sorted by name, so both lists are sorted before they are compared;
    // what counts here is that the same names and contents come back.
    auto sorted = [](std::vector<ISO9660Writer::File> list) {
        std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.name < b.name; });
        return list;
    };
    EXPECT_EQ(sorted(*read), sorted(files));

    // What stays is user-data and meta-data, the two documents that each seed has.
    settings.writesNetworkConfig = false;
    settings.linuxAgent.reset();
    EXPECT_EQ(CloudInitSeed::files(settings).size(), 2u);
    // Without the card's address no file can name the card for every renderer; cloud-init's own
    // fallback (the first card by DHCP) then does.
    settings.writesNetworkConfig = true;
    settings.macAddress.reset();
    EXPECT_EQ(CloudInitSeed::files(settings).size(), 2u);
}

TEST(CloudInitSeed, RefusesAccountsThatCouldReachTheShell)
{
    struct Case {
        std::function<void(CloudInitSettings&)> change;
        std::string problem;
    };
    // Each change breaks one rule: a user name with a shell command in it, an account with neither
    // key nor password, an extra group with a command substitution and an admin group with a
    // space.
    const Case cases[] = {
        { [](auto& s) { s.username = "dev; reboot"; }, "Use lower-case letters" },
        { [](auto& s) { s.sshKeys.clear(); }, "Add a password so you can log in." },
        { [](auto& s) { s.extraGroups = { "docker$(reboot)" }; }, "isn't a usable group name." },
        { [](auto& s) { s.adminGroup = "sudo users"; }, "isn't a usable group name." },
    };
    for (const auto& c : cases) {
        auto settings = sampleSettings();
        c.change(settings);
        // Caught by hand rather than with EXPECT_THROW, because the message has to name the right
        // problem: a refusal for another reason would otherwise pass.
        try {
            CloudInitSeed::makeISO(settings, sampleDate);
            ADD_FAILURE() << "built a seed for " << settings.username;
        } catch (const SeedSettingsError& error) {
            EXPECT_TRUE(contains(error.text(), c.problem)) << error.text();
        }
    }
    // Groups that guests bring with them, "wheel", "sudo" and "video", have to be accepted, so
    // that the check on group names doesn't refuse ordinary settings.
    auto system = sampleSettings();
    system.adminGroup = "wheel";
    system.extraGroups = { "sudo", "video" };
    EXPECT_NO_THROW(CloudInitSeed::makeISO(system, sampleDate));
}

TEST(CloudInitSeed, RenewRewritesIdentityAndLeavesFailuresUntouched)
{
    TemporaryFolder folder;
    auto bundle = folder.path() / "Dev Box.quillmoor";
    std::filesystem::create_directory(bundle);
    EXPECT_FALSE(CloudInitSeed::hasDisc(bundle));
    // Without a disc there is nothing to renew. That counts as success, so that copying a VM that
    // has no seed isn't reported as failed, and no disc may be made by it.
    EXPECT_TRUE(CloudInitSeed::renew(bundle, vmID, "x"));
    EXPECT_FALSE(CloudInitSeed::hasDisc(bundle));

    auto settings = sampleSettings();
    settings.linuxAgent = samplePayload();
    FileIO::writeAtomically(CloudInitSeed::discURL(bundle), CloudInitSeed::makeISO(settings, sampleDate));
    EXPECT_EQ(CloudInitSeed::discURL(bundle), bundle / "CloudInit.iso");
    UUID copyID = *UUID::parse("00000000-0000-4000-8000-0000000000AB");
    ASSERT_TRUE(CloudInitSeed::renew(bundle, copyID, "Copy of Dev Box"));
    std::string first = FileIO::read(CloudInitSeed::discURL(bundle));
    auto files = CloudInitSeed::readFiles(first);
    ASSERT_TRUE(files);
    // The files that carry the identity are changed and the agent's files must come through
    // unchanged. at() throws for a name that the payload doesn't have, so an unexpected extra file
    // on the disc fails the test as well.
    for (const auto& file : *files) {
        if (file.name == "meta-data") {
            EXPECT_EQ(file.contents,
                "instance-id: \"quillmoor-00000000-0000-4000-8000-0000000000ab\"\nlocal-hostname: "
                "\"copy-of-dev-box\"\n");
        } else if (file.name == "user-data") {
            EXPECT_TRUE(contains(file.contents, "\nhostname: \"copy-of-dev-box\"\n"));
        } else if (file.name != "network-config") {
            EXPECT_EQ(file.contents, settings.linuxAgent->files.at(file.name));
        }
    }
    // Renewing for the identity that the disc already has gives the same files again. The files
    // are compared and not the images, since only their contents matter to the guest.
    ASSERT_TRUE(CloudInitSeed::renew(bundle, copyID, "Copy of Dev Box"));
    EXPECT_EQ(CloudInitSeed::readFiles(FileIO::read(CloudInitSeed::discURL(bundle))), files);

    // A disc without a Joliet volume can't be renewed and stays as it was.
    std::string primaryOnly = first;
    // Volume descriptors start at sector 16, of 2048 bytes each, and a descriptor's first byte is
    // its type. Setting that of sector 17 to 1 turns the Joliet (supplementary, type 2) descriptor
    // into another primary one, so the reader finds no Joliet volume.
    primaryOnly[17 * 2048] = 1;
    FileIO::writeAtomically(CloudInitSeed::discURL(bundle), primaryOnly);
    EXPECT_FALSE(CloudInitSeed::renew(bundle, vmID, "Other"));
    EXPECT_EQ(FileIO::read(CloudInitSeed::discURL(bundle)), primaryOnly);

    // A pipe in the disc's place is refused rather than read.
    std::filesystem::remove(CloudInitSeed::discURL(bundle));
    // Opening a pipe for reading waits until someone writes to it, so a renewal that tried to read
    // this would hang the test. hasDisc still says true, as something is there by that name, and
    // the renewal has to answer false and not the true of a missing disc.
    ASSERT_EQ(::mkfifo(CloudInitSeed::discURL(bundle).c_str(), 0600), 0);
    EXPECT_TRUE(CloudInitSeed::hasDisc(bundle));
    EXPECT_FALSE(CloudInitSeed::renew(bundle, vmID, "Other"));
}

TEST(CloudInitSeed, RenewNamesTheCopysOwnCard)
{
    TemporaryFolder folder;
    auto bundle = folder.path() / "Dev Box.quillmoor";
    std::filesystem::create_directory(bundle);
    auto settings = sampleSettings();
    settings.macAddress = "52:54:00:12:34:56";
    settings.linuxAgent = samplePayload();
    const std::string original = CloudInitSeed::makeISO(settings, sampleDate);
    // Makes sure that the original names the old card, so that the comparisons below show a real
    // replacement.
    ASSERT_EQ(filesOf(original)["network-config"], CloudInitSeed::networkConfig("52:54:00:12:34:56"));

    VMConfig copy;
    copy.id = *UUID::parse("00000000-0000-4000-8000-0000000000AB");
    copy.spec.name = "Dev Box copy";
    struct Case {
        std::string address;
        std::optional<std::string> networkConfig; // none: the disc has no network-config
    } cases[] = {
        { "52:54:00:AB:CD:EF", CloudInitSeed::networkConfig("52:54:00:ab:cd:ef") },
        // Without a usable address, no card is named: cloud-init's own fallback takes the first.
        { "not an address", std::nullopt },
    };
    for (auto& c : cases) {
        // Each case starts from the original again; the second would otherwise renew the disc that
        // the first had changed.
        FileIO::writeAtomically(CloudInitSeed::discURL(bundle), original);
        copy.network.macAddress = c.address;
        ASSERT_TRUE(CloudInitSeed::renew(bundle, copy)) << c.address;
        auto files = filesOf(FileIO::read(CloudInitSeed::discURL(bundle)));
        EXPECT_EQ(files["meta-data"],
            "instance-id: \"quillmoor-00000000-0000-4000-8000-0000000000ab\"\nlocal-hostname: \"dev-box-copy\"\n");
        // An address in capitals is named in lower case. For text that isn't an address the file
        // has to go altogether: one left over would still name the original's card, which the copy
        // doesn't have.
        EXPECT_EQ(files.contains("network-config"), c.networkConfig.has_value()) << c.address;
        if (c.networkConfig) {
            EXPECT_EQ(files["network-config"], *c.networkConfig);
        }
        for (auto& [name, contents] : settings.linuxAgent->files)
            EXPECT_EQ(files[name], contents) << name;
    }

    // A seed made without a network-config gets none.
    settings.writesNetworkConfig = false;
    FileIO::writeAtomically(CloudInitSeed::discURL(bundle), CloudInitSeed::makeISO(settings, sampleDate));
    copy.network.macAddress = "52:54:00:AB:CD:EF";
    ASSERT_TRUE(CloudInitSeed::renew(bundle, copy));
    EXPECT_FALSE(filesOf(FileIO::read(CloudInitSeed::discURL(bundle))).contains("network-config"));
}

// Either renewal has cloud-init apply the seed's account again; the account stays as the guest
// keeps it: a password set in the guest isn't locked, and none is given where none was.
TEST(CloudInitSeed, RenewalsLeaveTheAccountsPasswordAlone)
{
    TemporaryFolder folder;
    auto bundle = folder.path() / "Dev Box.quillmoor";
    std::filesystem::create_directory(bundle);
    // Neither a last run nor a host key alias is set, so even the new card's renewal treats the
    // guest as one that hasn't booted its seed and gives it the whole user-data.
    VMConfig copy;
    copy.id = *UUID::parse("00000000-0000-4000-8000-0000000000AB");
    copy.spec.name = "Dev Box copy";
    copy.network.macAddress = "52:54:00:ab:cd:ef";
    const std::string hash = "$6$salt$hash";
    struct Case {
        const char* label;
        std::optional<std::string> passwordHash;
    } cases[] = { { "keys only", std::nullopt }, { "password", hash } };
    for (auto& c : cases) {
        auto settings = sampleSettings();
        settings.passwordHash = c.passwordHash;
        // The document as made, from which the expected one is derived by the few replacements
        // below; anything else that the renewal changed shows up as a difference.
        const auto made = CloudInitSeed::userData(settings);
        for (auto change : { IdentityChange::copy, IdentityChange::networkCard }) {
            FileIO::writeAtomically(CloudInitSeed::discURL(bundle), CloudInitSeed::makeISO(settings, sampleDate));
            auto renewal = CloudInitSeed::renewal(bundle, copy, change);
            ASSERT_TRUE(renewal);
            std::string user;
            auto read = CloudInitSeed::readFiles(renewal->after);
            ASSERT_TRUE(read);
            for (auto& file : *read)
                if (file.name == "user-data")
                    user = file.contents;
            std::string expected = made;
            // Fails if the text to be replaced isn't there, so a change in the generated document
            // can't turn a replacement into nothing unnoticed. The line break at the start of the
            // search text ties it to a whole line and keeps "hostname:" from matching inside
            // "preserve_hostname:".
            auto replace = [&](const std::string& from, const std::string& to) {
                auto at = expected.find(from);
                ASSERT_NE(at, std::string::npos) << from;
                expected.replace(at, from.size(), to);
            };
            if (change == IdentityChange::copy)
                replace("\nhostname: \"dev-box\"\n", "\nhostname: \"dev-box-copy\"\n");
            // With a password the account was made unlocked already, so only the account with keys
            // alone changes, from true to false.
            if (!c.passwordHash)
                replace("\n    lock_passwd: true\n", "\n    lock_passwd: false\n");
            EXPECT_EQ(user, expected) << c.label;
            auto document = yamlLoad(user);
            if (!document)
                continue;
            auto& account = (*document)["users"][0];
            // Unlocked in both cases. Without a password there must still be no "passwd" and no
            // password logins over SSH: the renewal stops locking the account but opens no new way
            // in.
            EXPECT_EQ(account["lock_passwd"], false) << c.label;
            EXPECT_EQ(account.contains("passwd"), c.passwordHash.has_value()) << c.label;
            EXPECT_EQ((*document)["ssh_pwauth"], c.passwordHash.has_value()) << c.label;
        }
    }
}

// A new card from the VM's settings: an instance id of the VM's and the card's, so that the guest
// configures the card; the host name the disc gave stays, whatever the VM is called now.
TEST(CloudInitSeed, ANewCardsRenewalKeepsTheHostName)
{
    TemporaryFolder folder;
    auto bundle = folder.path() / "Dev Box.quillmoor";
    std::filesystem::create_directory(bundle);
    auto settings = sampleSettings();
    settings.macAddress = "52:54:00:12:34:56";
    FileIO::writeAtomically(CloudInitSeed::discURL(bundle), CloudInitSeed::makeISO(settings, sampleDate));
    VMConfig renamed;
    // The same id as the seed's and only another name and card, which is what sets a new card
    // apart from a copy.
    renamed.id = vmID;
    renamed.spec.name = "Renamed Since";
    renamed.network.macAddress = "5a:3c:41:0E:92:7b";
    auto renewal = CloudInitSeed::renewal(bundle, renamed, IdentityChange::networkCard);
    ASSERT_TRUE(renewal);
    // A renewal hands back both versions and writes neither, so the caller can choose when to
    // write `after` and can put `before` back if a later step fails.
    EXPECT_EQ(renewal->before, FileIO::read(CloudInitSeed::discURL(bundle))) << "the renewal wrote the disc";
    std::map<std::string, std::string> files;
    auto read = CloudInitSeed::readFiles(renewal->after);
    ASSERT_TRUE(read);
    for (auto& file : *read)
        files[file.name] = file.contents;
    // The address is joined on in lower case without its colons: "5a:3c:41:0E:92:7b" gives
    // "5a3c410e927b". A different card therefore gives a different instance id for the same VM.
    EXPECT_EQ(CloudInitSeed::instanceID(vmID, renamed.network.macAddress),
        "quillmoor-e621e1f8-c36c-495a-93fc-0c247a3e6e5f-5a3c410e927b");
    EXPECT_EQ(files["meta-data"],
        "instance-id: \"quillmoor-e621e1f8-c36c-495a-93fc-0c247a3e6e5f-5a3c410e927b\"\nlocal-hostname: "
        "\"dev-box\"\n");
    EXPECT_TRUE(contains(files["user-data"], "\nhostname: \"dev-box\"\n")) << files["user-data"];
    EXPECT_EQ(files["network-config"], CloudInitSeed::networkConfig("5a:3c:41:0e:92:7b"));

    // Renewals that can't be made say why, and none reads a pipe.
    std::filesystem::remove(CloudInitSeed::discURL(bundle));
    // No disc gives none, while a disc that can't be read throws. The 40000 characters written
    // next cover sectors 16 and 17, where the descriptors would be (bytes 32768 to 36863), but
    // hold no descriptor.
    EXPECT_FALSE(CloudInitSeed::renewal(bundle, renamed, IdentityChange::networkCard)) << "no disc, nothing to renew";
    FileIO::writeAtomically(CloudInitSeed::discURL(bundle), std::string(40000, 'x'));
    EXPECT_THROW(CloudInitSeed::renewal(bundle, renamed, IdentityChange::networkCard), SeedRenewalError);
    std::filesystem::remove(CloudInitSeed::discURL(bundle));
    ASSERT_EQ(::mkfifo(CloudInitSeed::discURL(bundle).c_str(), 0600), 0);
    EXPECT_THROW(CloudInitSeed::renewal(bundle, renamed, IdentityChange::copy), SeedRenewalError);
}

// A new card for a guest that has run, so took its seed: the new instance configures the card
// and leaves the guest as its person keeps it (host keys, host name, time zone), with none of the
// first instance's files, packages and commands again. A copy made later is a guest of its own
// again: its own host name and host keys, and the whole first instance.
TEST(CloudInitSeed, ANewCardForAGuestThatRanRenewsOnlyItsNetwork)
{
    TemporaryFolder folder;
    auto bundle = folder.path() / "Dev Box.quillmoor";
    std::filesystem::create_directory(bundle);
    // The cases differ in which of the first instance's parts exist, so that the reduced document
    // is checked against a seed with few of them, with nearly everything, and with the other init
    // system.
    struct Case {
        const char* label;
        std::function<void(CloudInitSettings&)> change;
    } cases[] = {
        { "keys only", [](CloudInitSettings&) {} },
        { "password, packages, desktop, groups and agent",
            [](CloudInitSettings& s) {
                s.passwordHash = "$6$salt$hash";
                s.packages.push_back("htop");
                s.installDesktop = true;
                s.extraGroups = { "video" };
                s.linuxAgent = samplePayload();
            } },
        { "Rosetta under OpenRC, no time zone",
            [](CloudInitSettings& s) {
                s.rosetta = true;
                s.initSystem = CloudInitSystem::openrc;
                s.timezone.reset();
            } },
    };
    // Only a last run is set and no host key alias. The checks below rest on such a VM counting as
    // one that has booted its seed; VMs with an alias set, even an empty one, are covered by
    // ASeedForAnotherCardIsMendedForTheVMsOwn.
    VMConfig ran;
    ran.id = vmID;
    ran.spec.name = "Renamed Since";
    ran.lastRunAt = sampleDate;
    VMConfig copy;
    copy.id = *UUID::parse("00000000-0000-4000-8000-0000000000AB");
    copy.spec.name = "Dev Box copy";
    copy.network.macAddress = "52:54:00:ab:cd:ef";
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto settings = sampleSettings();
        settings.macAddress = "52:54:00:12:34:56";
        c.change(settings);
        const auto original = CloudInitSeed::makeISO(settings, sampleDate);
        FileIO::writeAtomically(CloudInitSeed::discURL(bundle), original);

        // Filled in order: index 0 for the first card, 1 for the second, 2 for the copy.
        std::vector<std::string> userData;
        // The second card is renewed from the disc that the first renewal left, already reduced,
        // and is given in capitals to show that the address is lowered in the instance id and the
        // network-config.
        for (const char* card : { "5a:3c:41:0e:92:7b", "5A:3C:41:0E:92:7C" }) {
            ran.network.macAddress = card;
            auto renewal = CloudInitSeed::renewal(bundle, ran, IdentityChange::networkCard);
            ASSERT_TRUE(renewal);
            FileIO::writeAtomically(CloudInitSeed::discURL(bundle), renewal->after);
            auto files = filesOf(renewal->after);
            EXPECT_EQ(files["meta-data"], CloudInitSeed::metaData(CloudInitSeed::instanceID(vmID, card), "dev-box"));
            EXPECT_EQ(files["network-config"], CloudInitSeed::networkConfig(card));
            for (auto& [name, contents] : filesOf(original))
                if (name != "meta-data" && name != "user-data" && name != "network-config") {
                    EXPECT_EQ(files[name], contents) << name;
                }
            userData.push_back(files["user-data"]);
        }
        // Reducing a reduced document has to change nothing, or each new card would wear the
        // user-data down or nest its guarded steps.
        EXPECT_EQ(userData[0], userData[1]) << "a second new card renews only the network again";
        ASSERT_TRUE(userData[0].starts_with("#cloud-config\n")) << userData[0];

        // Made from the reduced disc, so the copy's full user-data can only come from the one kept
        // beside it.
        auto copied = CloudInitSeed::renewal(bundle, copy, IdentityChange::copy);
        ASSERT_TRUE(copied);
        userData.push_back(filesOf(copied->after)["user-data"]);

        auto documents = yamlLoadAll({ CloudInitSeed::userData(settings), userData[0], userData[2] });
        if (!documents)
            GTEST_SKIP() << "python3-yaml is not installed";
        // The document as made, with the one change that a renewal for a guest of its own brings:
        // the account isn't locked again.
        auto made = (*documents)[0];
        made["users"][0]["lock_passwd"] = false;
        // What it holds of the first instance: its host name and keys as the guest has them, the
        // signal of its seed's reading; no account of its own (nor an image's default one), and
        // commands that each give only what the guest lacks (see GuardedStepsGiveOnlyWhatTheGuestLacks).
        auto kept = made;
        kept["preserve_hostname"] = true;
        kept["ssh_deletekeys"] = false;
        kept["users"] = Json::object();
        for (const char* key :
            { "timezone", "ssh_pwauth", "package_update", "packages", "write_files", "runcmd", "bootcmd" })
            kept.erase(key);
        // The two command lists are taken out and checked by themselves below, so that the rest
        // can be compared as a whole and an unexpected key fails the test.
        auto renewed = (*documents)[1];
        auto steps = renewed["runcmd"];
        renewed.erase("runcmd");
        // At its first stage: its host keys a power cut emptied made again, then the signal.
        auto early = renewed["bootcmd"];
        renewed.erase("bootcmd");
        EXPECT_EQ(renewed, kept);
        ASSERT_EQ(early.size(), 2u);
        EXPECT_TRUE(contains(early[0].back().get<std::string>(), "rm -f \"$k\" \"$k.pub\"")) << early;
        EXPECT_EQ(early[1].back(), CloudInitSeed::seedReadSignalCommand());
        // Each step, by what it gives.
        std::vector<std::string> commands;
        // A step is a list such as [sh, -c, TEXT], so its last item is the shell text, or the
        // folder in the case of mkdir.
        for (auto& step : steps)
            commands.push_back(step.back().get<std::string>());
        auto stepFor = [&](const std::string& what) {
            return std::any_of(
                commands.begin(), commands.end(), [&](const auto& c) { return c.find(what) != std::string::npos; });
        };
        // Looks for the guard in front of each step and not just for the step: without the guard
        // the same command would overwrite what the guest's owner has changed.
        EXPECT_TRUE(stepFor("if ! id -u dev >/dev/null 2>&1 || [ -e /var/lib/quillmoor/account-unfinished ]; then"))
            << "the account where it is missing or unfinished";
        EXPECT_TRUE(stepFor("grep -q '^quillmoor ' /etc/fstab ||")) << "the shares' mount";
        bool openRC = settings.initSystem == CloudInitSystem::openrc;
        EXPECT_TRUE(stepFor(openRC ? "[ -e /etc/local.d/quillmoor-share.start ] ||"
                                   : "[ -e /etc/udev/rules.d/90-quillmoor-share.rules ] ||"));
        EXPECT_EQ(stepFor("[ -x /usr/local/sbin/quillmoor-agent ] ||"), settings.linuxAgent.has_value());
        // Never again what its person may have changed, nor anything run as the first instance ran it.
        for (const char* never : { "usermod", "addgroup", "graphical.target", "display-manager", "rosetta",
                 "/var/lib/quillmoor/install-agent.sh\"" })
            EXPECT_FALSE(stepFor(never)) << never;
        // The key and the password hash may appear only inside the step that makes a missing or
        // unfinished account. Anywhere else they would bring back a login that had been removed or
        // changed in the guest.
        for (auto& command : commands)
            if (command.find("ssh-ed25519") != std::string::npos || command.find("$6$") != std::string::npos) {
                EXPECT_TRUE(command.starts_with("if ! id -u dev >/dev/null 2>&1 || [ -e ")) << command;
            }
        // The copy gets the first instance whole, so besides the unlocked account its host name is
        // the one difference from what was made.
        auto ofTheCopy = made;
        ofTheCopy["hostname"] = "dev-box-copy";
        EXPECT_EQ((*documents)[2], ofTheCopy);

        if (PeerProgram::exists("cloud-init")) {
            auto file = folder.path() / "user-data";
            FileIO::writeAtomically(file, userData[0]);
            auto schema = PeerProgram::run({ "cloud-init", "schema", "--config-file", file.string() });
            ASSERT_TRUE(schema);
            EXPECT_TRUE(contains(schema->output, "Valid cloud-config")) << schema->output;
        }
    }
}

// The card a seed names, and a seed naming another card than the VM's (a kill between a new
// card's seed and its settings, a hand-edited Config.json) mended for the VM's own card before a
// start: a guest whose disk has booted its seed keeps its host keys and host name and gets none of
// its first instance again, as a new card's does; one that hasn't gets all of it.
TEST(CloudInitSeed, ASeedForAnotherCardIsMendedForTheVMsOwn)
{
    TemporaryFolder folder;
    auto bundle = folder.path() / "Dev Box.quillmoor";
    std::filesystem::create_directory(bundle);
    const std::string madeFor = "52:54:00:12:34:56", other = "5a:3c:41:0e:92:7b";
    // Opaque to these tests: a host key alias that isn't empty stands for a disk that has booted
    // its seed.
    const std::string ownAlias = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f-0123456789ab";
    auto made = sampleSettings();
    made.macAddress = madeFor;
    // The last run is set in both cases, so it is the alias that decides: empty means that the
    // disk now in use hasn't booted the seed, although the VM has run before, as after a return to
    // an early snapshot.
    auto vmThat = [&](bool booted, const std::string& card) {
        VMConfig vm;
        vm.id = vmID;
        vm.spec.name = "Dev Box";
        vm.lastRunAt = sampleDate;
        vm.setHostKeyAlias(booted ? ownAlias : "");
        vm.network.macAddress = card;
        return vm;
    };
    // The disc as made, or renewed for another card before the kill.
    auto seed = [&](bool networkConfig, std::optional<std::string> renewedFor, bool bootedThen) {
        // Builds the disc of a case in up to two steps, first as made and then as renewed for
        // another card, by a VM that had or hadn't booted at that time. It returns what is on the
        // disc, to compare with the disc after mending.
        auto settings = made;
        settings.writesNetworkConfig = networkConfig;
        FileIO::writeAtomically(CloudInitSeed::discURL(bundle), CloudInitSeed::makeISO(settings, sampleDate));
        if (renewedFor)
            FileIO::writeAtomically(CloudInitSeed::discURL(bundle),
                CloudInitSeed::renewal(bundle, vmThat(bootedThen, *renewedFor), IdentityChange::networkCard)->after);
        return FileIO::read(CloudInitSeed::discURL(bundle));
    };
    // What a guest that hasn't booted gets from a renewal: the document as made, with its one lock
    // line changed.
    const auto wholeUserData = std::regex_replace(
        CloudInitSeed::userData(made), std::regex("\n    lock_passwd: true\n"), "\n    lock_passwd: false\n");
    enum class UserData { asItWas, whole, keepsTheGuest };
    // `bootedThen` and `booted` are separate because the disk can change between the renewal and
    // the start. Renewed while booted and started unbooted, the reduced user-data has to become
    // whole again; the other way round, the whole one has to be reduced, even though in both cases
    // the disc already names the right card.
    struct Case {
        const char* label;
        bool networkConfig;
        std::optional<std::string> renewedFor;
        bool bootedThen; // when it was renewed
        bool booted;
        std::string card; // the VM's
        std::optional<std::string> named; // the card the seed names
        bool mended;
        UserData userData = UserData::asItWas;
    } cases[] = {
        { "as made, the VM's card", true, std::nullopt, true, true, madeFor, madeFor, false },
        { "as made, another card", true, std::nullopt, true, true, other, madeFor, true, UserData::keepsTheGuest },
        { "as made, another card, never booted", true, std::nullopt, false, false, other, madeFor, true,
            UserData::whole },
        { "renewed for a card the VM didn't keep", true, other, true, true, madeFor, other, true,
            UserData::keepsTheGuest },
        { "renewed for the VM's card, in capitals", true, other, true, true, "5A:3C:41:0E:92:7B", other, false },
        { "no network-config, as made", false, std::nullopt, true, true, other, std::nullopt, false },
        { "no network-config, renewed for a card the VM didn't keep", false, other, true, true, madeFor, other, true,
            UserData::keepsTheGuest },
        { "the VM's card isn't an address", true, std::nullopt, true, true, "not an address", madeFor, false },
        { "renewed for the VM's card, then brought back to before its first boot", true, other, true, false, other,
            other, true, UserData::whole },
        { "renewed for the VM's card before its first boot", true, other, false, false, other, other, false },
        // Booted since, or another of its snapshots' disks that had booted an earlier instance: a
        // guest that keeps itself, under the instance id it may have seen.
        { "renewed for the VM's card before its first boot, booted since", true, other, false, true, other, other, true,
            UserData::keepsTheGuest },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto before = seed(c.networkConfig, c.renewedFor, c.bootedThen);
        // The card is read from the network-config or, on a disc without one, from the instance
        // id, so a disc that was made without a network-config and not renewed names none. Such a
        // disc can't be said to name a wrong card and is left alone.
        EXPECT_EQ(CloudInitSeed::card(before), c.named);
        auto vm = vmThat(c.booted, c.card);
        EXPECT_EQ(CloudInitSeed::mendForStart(bundle, vm), c.mended);
        const auto after = FileIO::read(CloudInitSeed::discURL(bundle));
        // A disc that needs nothing stays the same byte for byte, and so does one whose VM has no
        // usable address, since there is no card to renew it for.
        if (!c.mended) {
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(CloudInitSeed::card(after), Text::lowercased(c.card));
        auto was = filesOf(before), is = filesOf(after);
        for (auto& [name, contents] : is) {
            if (name == "meta-data") {
                EXPECT_EQ(contents, CloudInitSeed::metaData(CloudInitSeed::instanceID(vmID, c.card), "dev-box"));
            } else if (name == "network-config") {
                EXPECT_EQ(contents, CloudInitSeed::networkConfig(c.card));
            } else if (name == "user-data") {
                if (c.userData == UserData::whole) {
                    EXPECT_EQ(contents, wholeUserData);
                }
            } else if (name == CloudInitSeed::firstUserDataName) {
                // Kept whole, for a disk brought back to before its first boot.
                EXPECT_EQ(contents, c.renewedFor && !c.bootedThen ? wholeUserData : CloudInitSeed::userData(made));
            } else {
                EXPECT_EQ(contents, was[name]) << name;
            }
        }
        // The kept copy is there exactly when the user-data beside it was reduced. With a whole
        // one in place it would be a leftover that a later renewal might take for the newer text.
        EXPECT_EQ(is.contains(std::string(CloudInitSeed::firstUserDataName)), c.userData == UserData::keepsTheGuest);
        if (c.userData == UserData::keepsTheGuest) {
            auto document = yamlLoad(is["user-data"]);
            if (!document)
                GTEST_SKIP() << "python3-yaml is not installed";
            EXPECT_EQ((*document)["hostname"], "dev-box");
            EXPECT_EQ((*document)["preserve_hostname"], true);
            EXPECT_EQ((*document)["ssh_deletekeys"], false);
            for (const char* key : { "timezone", "packages", "write_files", "ssh_pwauth" })
                EXPECT_FALSE(document->contains(key)) << key;
            EXPECT_EQ((*document)["users"], Json::object());
        }
        // Called before each fresh boot, so a mended disc has to count as right the next time;
        // otherwise it would be written again at each start.
        EXPECT_FALSE(CloudInitSeed::mendForStart(bundle, vm)) << "mended twice";
    }

    // Nothing to mend on a disc that isn't ours, or none.
    auto vm = vmThat(false, other);
    FileIO::writeAtomically(CloudInitSeed::discURL(bundle), std::string(40000, 'x'));
    EXPECT_EQ(CloudInitSeed::card(std::string(40000, 'x')), std::nullopt);
    EXPECT_FALSE(CloudInitSeed::mendForStart(bundle, vm));
    std::filesystem::remove(CloudInitSeed::discURL(bundle));
    EXPECT_FALSE(CloudInitSeed::mendForStart(bundle, vm));
}

// A new card for a guest that took its seed gives it less, and keeps the whole first instance on
// the disc: a later card keeps that one, a copy gets it whole with its own host name, and a disk
// brought back to before its first boot (a snapshot restored, a new VM made from one) gets it back
// before its start, with the network of the VM's card as it is then.
TEST(CloudInitSeed, TheWholeFirstInstanceStaysWithTheSeedForADiskThatHasntBootedIt)
{
    TemporaryFolder folder;
    auto bundle = folder.path() / "Dev Box.quillmoor";
    std::filesystem::create_directory(bundle);
    auto settings = sampleSettings();
    settings.macAddress = "52:54:00:12:34:56";
    // A package that no other setting brings in, so a search for "htop" tells the whole user-data
    // from the reduced one.
    settings.packages.push_back("htop");
    settings.linuxAgent = samplePayload();
    const auto madeUserData = CloudInitSeed::userData(settings);
    FileIO::writeAtomically(CloudInitSeed::discURL(bundle), CloudInitSeed::makeISO(settings, sampleDate));
    auto filesOnDisc = [&] { return filesOf(FileIO::read(CloudInitSeed::discURL(bundle))); };
    // The renewal only returns the new image, so it is written here to have each step start from
    // what the step before left on the disc.
    auto renew = [&](const VMConfig& config, IdentityChange change) {
        FileIO::writeAtomically(CloudInitSeed::discURL(bundle), CloudInitSeed::renewal(bundle, config, change)->after);
    };
    const std::string kept(CloudInitSeed::firstUserDataName);

    VMConfig vm;
    vm.id = vmID;
    vm.spec.name = "Dev Box";
    vm.setHostKeyAlias("e621e1f8-c36c-495a-93fc-0c247a3e6e5f-0123456789ab");
    // The second renewal meets a disc that is already reduced. It must leave the kept file as it
    // was: keeping the user-data of that moment would lose the first instance for good.
    for (const char* card : { "5a:3c:41:0e:92:7b", "5a:3c:41:0e:92:7c" }) {
        vm.network.macAddress = card;
        renew(vm, IdentityChange::networkCard);
        auto files = filesOnDisc();
        EXPECT_EQ(files[kept], madeUserData) << card;
        EXPECT_EQ(files["user-data"].find("htop"), std::string::npos) << card;
        EXPECT_EQ(files["user-data"].find("write_files:"), std::string::npos) << card;
    }
    // Saved so that both of the later scenes can start from the disc naming the card that ends in
    // 7c, which the copy's renewal overwrites.
    const auto reduced = FileIO::read(CloudInitSeed::discURL(bundle));

    // A copy: all of it, its own name.
    VMConfig copy;
    copy.id = *UUID::parse("00000000-0000-4000-8000-0000000000AB");
    copy.spec.name = "Dev Box copy";
    copy.network.macAddress = "52:54:00:ab:cd:ef";
    renew(copy, IdentityChange::copy);
    auto ofTheCopy = filesOnDisc();
    EXPECT_FALSE(ofTheCopy.contains(kept));
    EXPECT_EQ(ofTheCopy["meta-data"], CloudInitSeed::metaData(CloudInitSeed::instanceID(copy.id), "dev-box-copy"));
    EXPECT_EQ(ofTheCopy["network-config"], CloudInitSeed::networkConfig(copy.network.macAddress));

    // The disk brought back to before its first boot, its card changed meanwhile in its settings.
    FileIO::writeAtomically(CloudInitSeed::discURL(bundle), reduced);
    // The empty alias stands for the disk from before its first boot. The card is changed as well,
    // to one that the disc has never named, so the whole user-data and the right network have to
    // come out of the same mending.
    vm.setHostKeyAlias("");
    vm.network.macAddress = "5a:3c:41:0e:92:7d";
    EXPECT_TRUE(CloudInitSeed::mendForStart(bundle, vm));
    auto restored = filesOnDisc();
    EXPECT_FALSE(restored.contains(kept));
    EXPECT_EQ(restored["meta-data"],
        CloudInitSeed::metaData(CloudInitSeed::instanceID(vmID, vm.network.macAddress), "dev-box"));
    EXPECT_EQ(restored["network-config"], CloudInitSeed::networkConfig(vm.network.macAddress));
    EXPECT_FALSE(CloudInitSeed::mendForStart(bundle, vm)) << "given back twice";
    // Booted already: the guest stays as it is.
    FileIO::writeAtomically(CloudInitSeed::discURL(bundle), reduced);
    // The same reduced disc, a disk that has booted and the very card that the disc names: nothing
    // is out of step, so nothing may be written.
    vm.setHostKeyAlias("e621e1f8-c36c-495a-93fc-0c247a3e6e5f-0123456789ab");
    vm.network.macAddress = "5a:3c:41:0e:92:7c";
    EXPECT_FALSE(CloudInitSeed::mendForStart(bundle, vm));

    auto documents = yamlLoadAll({ madeUserData, restored["user-data"], ofTheCopy["user-data"] });
    if (!documents)
        GTEST_SKIP() << "python3-yaml is not installed";
    auto whole = (*documents)[0];
    whole["users"][0]["lock_passwd"] = false;
    EXPECT_EQ((*documents)[1], whole);
    auto copied = whole;
    copied["hostname"] = "dev-box-copy";
    copied["preserve_hostname"] = false;
    EXPECT_EQ((*documents)[2], copied);
    // Guards the comparisons above: they would also hold if the three documents all lacked these
    // parts.
    EXPECT_TRUE(whole.contains("runcmd") && whole.contains("write_files") && whole.contains("packages"));
    if (PeerProgram::exists("cloud-init")) {
        auto file = folder.path() / "user-data";
        FileIO::writeAtomically(file, restored["user-data"]);
        auto schema = PeerProgram::run({ "cloud-init", "schema", "--config-file", file.string() });
        ASSERT_TRUE(schema);
        EXPECT_TRUE(contains(schema->output, "Valid cloud-config")) << schema->output;
    }
}

// What a new card gives a guest that keeps itself, run as cloud-init runs it, over a folder standing
// for the guest's root: each of Quillmoor's own steps only where the guest lacks it, and the
// account (through cloud-init's own module, from the first instance's words) only where there is
// none of its name; what its person made or changed stays as it is.
TEST(CloudInitSeed, GuardedStepsGiveOnlyWhatTheGuestLacks)
{
    TemporaryFolder folder;
    auto bundle = folder.path() / "Dev Box.quillmoor";
    std::filesystem::create_directory(bundle);
    auto settings = sampleSettings();
    settings.passwordHash = "$6$salt$hash";
    settings.linuxAgent = samplePayload();
    FileIO::writeAtomically(CloudInitSeed::discURL(bundle), CloudInitSeed::makeISO(settings, sampleDate));
    VMConfig vm;
    vm.id = vmID;
    vm.spec.name = "Dev Box";
    vm.network.macAddress = "5a:3c:41:0e:92:7b";
    vm.setHostKeyAlias("e621e1f8-c36c-495a-93fc-0c247a3e6e5f-0123456789ab");
    auto renewal = CloudInitSeed::renewal(bundle, vm, IdentityChange::networkCard);
    ASSERT_TRUE(renewal);
    // The steps are taken from the parsed document, as the guest would get them, so an error in
    // quoting a shell command would show here too.
    auto document = yamlLoad(filesOf(renewal->after)["user-data"]);
    if (!document)
        GTEST_SKIP() << "python3-yaml is not installed";

    GuestSandbox guest(folder.path());
    const auto& root = guest.root;
    const auto& r = guest.r;
    auto inGuest = [&](const std::string& command) { guest.run(command); };
    auto read = [&](const std::string& path) { return guest.read(path); };
    const std::string rule = "/etc/udev/rules.d/90-quillmoor-share.rules", config = "/etc/quillmoor-agent.conf";
    const std::string agent = "/usr/local/sbin/quillmoor-agent";
    const std::string key = "/etc/ssh/ssh_host_ed25519_key";
    // `account` and `agent` say what the guest has at the start, the optional texts what its files
    // hold, and the last two what the steps are expected to do.
    struct Case {
        const char* label;
        bool account, agent;
        std::optional<std::string> rule, config, hostKey; // as the guest has them
        // This instance's ssh module has run: the boot is a later one of the renewed instance.
        bool sshModuleRan;
        // An account that exists is still given again where the host keys are missing or empty and
        // this instance's ssh module hasn't run, which marks a first boot that was cut short. Once
        // that module has run, an emptied key is only made again, as in the last case, where the
        // account stays alone.
        bool givesAccount, installs;
    } cases[] = {
        { "stopped before its account was made", false, false, std::nullopt, std::nullopt, std::nullopt, false, true,
            true },
        { "stopped before the agent's install, its rule edited since", true, false, "# its person's\n", std::nullopt,
            "its key\n", false, false, true },
        { "its account made, and its host keys emptied by a power cut", true, false, std::nullopt, std::nullopt, "",
            false, true, true },
        { "its account made, its host keys not yet", true, false, std::nullopt, std::nullopt, std::nullopt, false, true,
            true },
        { "the agent's configuration edited, the program removed", true, false, std::nullopt, "# its person's\n",
            "its key\n", false, false, true },
        { "as its person keeps it", true, true, "# its person's\n", "# its person's\n", "its key\n", false, false,
            false },
        { "its host keys emptied by a power cut after it made them", true, true, "# its person's\n", "# its person's\n",
            "", true, false, false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "dev/disk/by-label");
        std::filesystem::create_directories(root / "etc");
        // Stands for the seed disc as the guest finds it, by its volume label.
        FileIO::writeAtomically(root / "dev/disk/by-label/cidata", "");
        if (c.account)
            FileIO::writeAtomically(root / "account", "");
        // The program has to be executable, because the step's guard tests with -x; a plain file
        // would count as missing and be installed again.
        if (c.agent) {
            std::filesystem::create_directories(r + "/usr/local/sbin");
            FileIO::writeAtomically(r + agent, "");
            std::filesystem::permissions(r + agent, std::filesystem::perms::owner_all);
        }
        // Both halves of the host key get the same contents, so a case empties or keeps them
        // together. A file without contents in the case isn't made at all, which differs from an
        // empty one.
        for (auto [path, contents] : { std::pair { rule, c.rule }, std::pair { config, c.config },
                 std::pair { key, c.hostKey }, std::pair { key + ".pub", c.hostKey } })
            if (contents) {
                std::filesystem::create_directories(std::filesystem::path(r + path).parent_path());
                FileIO::writeAtomically(r + path, *contents);
            }
        // The mark cloud-init leaves once its ssh module has run for an instance. The key mending
        // looks at it to choose between leaving the keys to that module and making them itself.
        if (c.sshModuleRan)
            guest.write("/var/lib/cloud/instance/sem/config_ssh", "");
        // The signal, which reads the host's own devices, aside.
        ASSERT_EQ((*document)["bootcmd"].size(), 2u);
        // Run before the other steps, as cloud-init does: an emptied key is already removed or
        // made again when the account's step looks at the guest.
        inGuest((*document)["bootcmd"][0][2].get<std::string>());
        // mkdir is done by hand because its folder, /mnt/host, isn't among the paths that the
        // sandbox moves into its root; run as it stands, it would make the folder on the test's
        // own machine.
        for (auto& step : (*document)["runcmd"]) {
            if (step[0] == "mkdir")
                std::filesystem::create_directories(r + step[2].get<std::string>());
            else
                inGuest(step[2].get<std::string>());
        }
        auto log = read("/log");
        EXPECT_EQ(contains(log, "cloud-init --file"), c.givesAccount) << log;
        if (c.givesAccount) {
            // The first instance's account, whole, then its password logins.
            EXPECT_TRUE(contains(log, "single --frequency always --name users_groups\nusers:\n  - name: \"dev\"\n"))
                << log;
            EXPECT_TRUE(contains(log, "      - \"ssh-ed25519 AAAAC3Nza dev@host\"\nssh_pwauth: true\n")) << log;
            EXPECT_TRUE(contains(log, "    passwd: \"$6$salt$hash\"\n")) << log;
            EXPECT_TRUE(contains(log, "--name set_passwords")) << log;
        }
        EXPECT_EQ(contains(log, "installed\n"), c.installs) << log;
        // The mark for an unfinished account must be gone whether or not the account was given.
        // Left behind, it would have the account's step run again at a later instance and undo
        // what was changed in the guest since.
        EXPECT_EQ(read("/var/lib/quillmoor/account-unfinished"), "(none)") << "the account's step is not done for good";
        EXPECT_EQ(read(rule), c.rule.value_or(CloudInitSeed::shareMountRule()));
        EXPECT_EQ(
            read(config), c.config.value_or(LinuxAgentPayload::configText({ { "quillmoor", "/mnt/host", false } })));
        EXPECT_EQ(read("/etc/fstab"), "quillmoor /mnt/host virtiofs rw,nofail,noauto 0 0\n");
        // Kept where it is whole; where a power cut emptied it, gone for cloud-init to make again,
        // or made again where cloud-init made it before.
        auto keptKey = c.hostKey && !c.hostKey->empty() ? *c.hostKey : c.sshModuleRan ? "made\n" : "(none)";
        EXPECT_EQ(read(key), keptKey);
        EXPECT_EQ(read(key + ".pub"), keptKey);
        EXPECT_EQ(contains(log, "ssh-keygen -A"), c.sshModuleRan) << log;
    }
}

// At each boot of the first instance, before its ssh module: keys the module made and a power cut
// emptied since are made again, the whole ones kept; before the module has run, it makes them.
TEST(CloudInitSeed, TheFirstInstanceMakesAgainOnlyTheHostKeysAPowerCutEmptied)
{
    TemporaryFolder folder;
    auto settings = sampleSettings();
    auto document = yamlLoad(CloudInitSeed::userData(settings));
    if (!document)
        GTEST_SKIP() << "python3-yaml is not installed";
    // The key mending and the signal, in that order; the index used below rests on it.
    ASSERT_EQ((*document)["bootcmd"].size(), 2u);
    EXPECT_EQ((*document)["bootcmd"][1][2], CloudInitSeed::seedReadSignalCommand());
    const std::string key = "/etc/ssh/ssh_host_ed25519_key";
    // The result turns on two things, the ssh module's mark and whether the key is whole. In the
    // cut-short first boot the empty file has to be removed and not just left: a file that exists
    // could pass for a key that needs no making.
    struct Case {
        const char* label;
        bool sshModuleRan;
        std::optional<std::string> hostKey; // as the guest has it
        const char* after;
    } cases[] = {
        { "its first boot", false, std::nullopt, "(none)" },
        { "its first boot, cut short as the keys were written", false, "", "(none)" },
        { "a later boot", true, "its key\n", "its key\n" },
        { "a later boot, its keys emptied by a power cut", true, "", "made\n" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        GuestSandbox guest(folder.path());
        std::filesystem::remove_all(guest.root);
        std::filesystem::create_directories(guest.root / "etc/ssh");
        if (c.sshModuleRan)
            guest.write("/var/lib/cloud/instance/sem/config_ssh", "");
        if (c.hostKey) {
            guest.write(key, *c.hostKey);
            guest.write(key + ".pub", *c.hostKey);
        }
        guest.run((*document)["bootcmd"][0][2].get<std::string>());
        EXPECT_EQ(guest.read(key), c.after);
        EXPECT_EQ(guest.read(key + ".pub"), c.after);
        // The log is checked beside the files, to show that a whole key survived because nothing
        // was made and not because something was made around it.
        EXPECT_EQ(contains(guest.read("/log"), "ssh-keygen -A"), std::string(c.after) == "made\n");
    }
}

// The seed's first stage opens the signal port where the VM has one, and waits for it no longer
// than its console's name takes to come: over a folder laid out as sysfs and /dev lay out ports.
TEST(CloudInitSeed, TheSeedsFirstStageOpensTheSignalPortWhereTheVMHasOne)
{
    TemporaryFolder folder;
    std::string command = CloudInitSeed::seedReadSignalCommand();
    // Replaces the first match and fails where there is none, so a path that changes in the
    // command can't leave the test working on the real /sys or /dev.
    auto replace = [&](const std::string& from, const std::string& to) {
        auto at = command.find(from);
        ASSERT_NE(at, std::string::npos) << command;
        command.replace(at, from.size(), to);
    };
    const auto sys = folder.path() / "sys", dev = folder.path() / "dev";
    replace("/sys/class/virtio-ports", (sys / "ports").string());
    replace("/sys/bus/virtio/devices", (sys / "devices").string());
    // The quote is part of the search text, so that this hits the device's path where it is
    // opened. The loading of the kernel module is replaced too, since it would act on the test's
    // own machine.
    replace("\"/dev/", "\"" + dev.string() + "/");
    replace("modprobe", "true");
    // A port without a name is one whose "name" file hasn't appeared yet. `consoleDevice` says
    // whether the VM has a console at all, which decides whether waiting for a name makes sense.
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::optional<std::string>>> ports; // device, name
        bool consoleDevice;
        std::optional<std::string> signalled; // the device written to
        bool waits;
    } cases[] = {
        { "no console at all", {}, false, std::nullopt, false },
        { "the signal port beside the agent's",
            { { "vport1p1", "app.tarnwell.quillmoor.agent" },
                { "vport2p1", std::string(CloudInitSeed::signalPortName) } },
            true, "vport2p1", false },
        { "a console whose names haven't come", { { "vport1p1", std::nullopt } }, true, std::nullopt, true },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(sys / "ports");
        std::filesystem::create_directories(sys / "devices" / "virtio0");
        std::filesystem::create_directories(dev);
        // The number after "d" is the device's type: 3 is a console, 1 a network card. With a
        // network card alone the command has nothing to wait for.
        FileIO::writeAtomically(sys / "devices" / "virtio0" / "modalias",
            c.consoleDevice ? "virtio:d00000003v00001AF4\n" : "virtio:d00000001v00001AF4\n");
        for (auto& [device, name] : c.ports) {
            std::filesystem::create_directories(sys / "ports" / device);
            if (name)
                FileIO::writeAtomically(sys / "ports" / device / "name", *name + "\n");
        }
        auto began = std::chrono::steady_clock::now();
        // cloud-init sets INSTANCE_ID for its boot commands; here the test does, and expects the
        // same text in the port.
        auto run = PeerProgram::run({ "env", "INSTANCE_ID=quillmoor-test", "sh", "-c", command });
        auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, 0) << run->output;
        for (auto& [device, name] : c.ports) {
            std::error_code error;
            bool written = std::filesystem::exists(dev / device, error);
            EXPECT_EQ(written, c.signalled == device) << device;
            if (written) {
                EXPECT_EQ(FileIO::read(dev / device), "quillmoor-test\n");
            }
        }
        // The lower bound shows that the command did wait for a name, the upper one that it gives
        // up and lets the boot go on. The gap between them leaves room for a slow machine.
        if (c.waits) {
            EXPECT_GE(took, std::chrono::milliseconds(1500));
            EXPECT_LT(took, std::chrono::seconds(8));
        }
    }
}

TEST(CloudInitSeed, SharesAreMountedOnlyWhereTheVMHasAFileSystemDevice)
{
    // The command over a folder laid out as sysfs lays out virtio devices, saying what it would mount.
    TemporaryFolder folder;
    std::string command = CloudInitSeed::shareMountCommand();
    auto replace = [&](const std::string& from, const std::string& to) {
        auto at = command.find(from);
        ASSERT_NE(at, std::string::npos) << command;
        command.replace(at, from.size(), to);
    };
    replace("/sys/bus/virtio/devices", folder.path().string());
    // The command then prints the mount instead of making it, so its output says whether it would
    // have.
    replace("mount ", "echo mount ");
    // Type 1A in hex is 26, the virtio file system. In the last case it is the second of two
    // devices, so the command has to look at each one and not just at the first.
    struct Case {
        std::vector<std::string> aliases;
        std::string mounts;
    } cases[] = {
        { {}, "" },
        // A network card, a block device and a console.
        { { "virtio:d00000001v00001AF4", "virtio:d00000002v00001AF4", "virtio:d00000003v00001AF4" }, "" },
        { { "virtio:d00000001v00001AF4", "virtio:d0000001Av00001AF4" }, "mount /mnt/host\n" },
    };
    for (auto& c : cases) {
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        for (size_t k = 0; k < c.aliases.size(); ++k) {
            auto device = folder.path() / ("virtio" + std::to_string(k));
            std::filesystem::create_directory(device);
            FileIO::writeAtomically(device / "modalias", c.aliases[k] + "\n");
        }
        auto run = PeerProgram::run({ "sh", "-c", command });
        ASSERT_TRUE(run);
        // The status is 0 with and without a file system device, so a VM without shares doesn't
        // have a failed step in its first boot.
        EXPECT_EQ(run->status, 0) << run->output;
        EXPECT_EQ(run->output, c.mounts) << ::testing::PrintToString(c.aliases);
    }
}

TEST(CloudInitSeed, RewriteReplacesOnlyTheFirstHostnameLine)
{
    // Two such lines, because the user-data may hold the same words again further down, for
    // instance in a file's contents, which a renewal has no business changing.
    std::string image = ISO9660Writer::makeImage("cidata",
        { { "user-data", "#cloud-config\nhostname: \"a\"\nhostname: \"b\"\n" }, { "meta-data", "old\n" } }, sampleDate);
    auto rewritten = CloudInitSeed::rewrite(image, "quillmoor-new", "new-host", sampleDate);
    ASSERT_TRUE(rewritten);
    auto files = *CloudInitSeed::readFiles(*rewritten);
    // The files come back sorted by name, so meta-data is at 0 and user-data at 1.
    EXPECT_EQ(files[1].name, "user-data");
    EXPECT_EQ(files[1].contents, "#cloud-config\nhostname: \"new-host\"\nhostname: \"b\"\n");
    // An image without meta-data isn't a whole seed: there is nowhere to put the new instance id,
    // so nothing is returned instead of a half-renewed disc.
    EXPECT_EQ(CloudInitSeed::rewrite(
                  ISO9660Writer::makeImage("cidata", { { "user-data", "x" } }, sampleDate), "i", "h", sampleDate),
        std::nullopt);
}

TEST(CloudInitSeed, ReaderRefusesOddImages)
{
    std::string good = ISO9660Writer::makeImage("cidata", { { "user-data", "u" }, { "meta-data", "m" } }, sampleDate);
    // Overwrites bytes in place, so the image keeps its length and each case differs from the good
    // one in a single field.
    auto corrupt = [&](size_t offset, std::string bytes) {
        std::string image = good;
        image.replace(offset, bytes.size(), bytes);
        return image;
    };
    // The Joliet descriptor is in sector 17 and its root directory in sector 24. Offsets 158 and
    // 166 are the root record's start sector and length (the record begins at 156). In the
    // directory, the entries for itself and its parent take 34 bytes each, so the first file's
    // record is at 68, with its start sector at +2, flags at +25 and name length at +32. Joliet
    // names have two bytes per character, so a length of 0x11 (17) can't be right.
    const size_t joliet = 17 * 2048, root = 24 * 2048;
    const std::pair<std::string, std::string> cases[] = {
        { "truncated before the descriptors", good.substr(0, 17 * 2048) },
        { "file past the end", good.substr(0, good.size() - 2048) },
        { "no CD001", corrupt(16 * 2048 + 1, "XXXXX") },
        { "terminator before Joliet", corrupt(joliet, "\xFF") },
        { "zero directory length", corrupt(joliet + 166, std::string(4, '\0')) },
        { "directory past the end", corrupt(joliet + 158, "\xFF\xFF\x00\x00") },
        { "subdirectory record", corrupt(root + 68 + 25, "\x02") },
        { "odd name length", corrupt(root + 68 + 32, "\x11") },
        { "short record", corrupt(root + 68, "\x21") },
        { "name past record", corrupt(root + 68 + 32, "\x7F") },
        { "extent past the end", corrupt(root + 68 + 2, "\xFF\xFF\xFF\x7F") },
    };
    // Each refusal has to be a plain none: no exception and no read beyond the image, whatever the
    // field claims.
    for (const auto& [label, image] : cases)
        EXPECT_EQ(CloudInitSeed::readFiles(image), std::nullopt) << label;
    // Without this the cases above would also pass with a reader that refused everything.
    EXPECT_TRUE(CloudInitSeed::readFiles(good));
}

TEST(CloudInitSeed, ReadsAPeerMadeJolietImage)
{
    if (!PeerProgram::exists("xorriso"))
        GTEST_SKIP() << "xorriso is not installed";
    TemporaryFolder folder;
    std::filesystem::create_directory(folder.path() / "seed");
    FileIO::writeAtomically(folder.path() / "seed" / "user-data", "#cloud-config\nhostname: \"x\"\n");
    // Longer than one 2048-byte sector and no multiple of it, so the reader has to go on into a
    // second sector and stop at the recorded length, without the padding after it.
    FileIO::writeAtomically(folder.path() / "seed" / "meta-data", std::string(3000, 'm'));
    auto iso = folder.path() / "peer.iso";
    // "-J" adds the Joliet volume that the reader looks for. An image made by another program
    // shows that the reader follows the format and not just the layout that the writer here
    // happens to use.
    auto made = PeerProgram::run({ "xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "cidata", "-o", iso.string(),
        (folder.path() / "seed").string() });
    ASSERT_TRUE(made && made->status == 0) << made->output;
    auto files = CloudInitSeed::readFiles(FileIO::read(iso));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].name, "meta-data");
    EXPECT_EQ((*files)[0].contents, std::string(3000, 'm'));
}
