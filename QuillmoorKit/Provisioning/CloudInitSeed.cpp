#include "QuillmoorKit/Provisioning/CloudInitSeed.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/ShellWord.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/Provisioning/LinuxAccount.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

namespace qm {

static std::string joined(const std::vector<std::string>& problems)
{
    std::string text;
    for (const auto& problem : problems)
        text += (text.empty() ? "" : " ") + problem;
    return text;
}

SeedSettingsError::SeedSettingsError(std::vector<std::string> problems)
    : Error(joined(problems))
    , m_problems(std::move(problems))
{
}

namespace CloudInitSeed {

    // The device id of virtio's file system device (26) as the kernel's device alias has it.
    static constexpr std::string_view virtioFileSystemAlias = "virtio:d0000001Av";
    // systemd's unit for the shared folders' mount point.
    static constexpr const char* shareMountUnit = "mnt-host.mount";

    std::string instanceID(const UUID& vmID)
    {
        return "quillmoor-" + Text::lowercased(vmID.text());
    }

    std::string instanceID(const UUID& vmID, std::string_view macAddress)
    {
        std::string id = instanceID(vmID) + "-";
        for (char c : Text::lowercased(std::string(macAddress)))
            if (std::isxdigit(static_cast<unsigned char>(c)))
                id += c;
        return id;
    }

    std::string yamlQuoted(std::string_view text)
    {
        auto scalars = UnicodeText::scalars(UnicodeText::repairedUTF8(text)).value_or(U"");
        std::string out = "\"";
        char escape[16];
        for (char32_t c : scalars) {
            switch (c) {
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            }
            // Outside YAML's printable set, or a line break YAML would fold into a space.
            bool unprintable = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF;
            bool foldedBreak = c == 0x2028 || c == 0x2029;
            if (unprintable && c <= 0xFF) {
                std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(c));
                out += escape;
            } else if (unprintable || foldedBreak) {
                std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(c));
                out += escape;
            } else {
                out += UnicodeText::utf8(std::u32string_view(&c, 1));
            }
        }
        return out + "\"";
    }

    std::string metaData(std::string_view id, std::string_view hostname)
    {
        return "instance-id: " + yamlQuoted(id) + "\nlocal-hostname: " + yamlQuoted(hostname) + "\n";
    }

    std::string metaData(const CloudInitSettings& settings)
    {
        return metaData(settings.instanceID, settings.hostname);
    }

    std::string networkConfig(std::string_view macAddress)
    {
        std::string mac = Text::lowercased(std::string(macAddress));
        std::string name = "enx";
        for (char c : mac)
            if (c != ':')
                name += c;
        // A pattern match without a name works only with netplan; eni, networkd and sysconfig need
        // the interface's name, which cloud-init gives the card by its address before networking.
        return "version: 2\n"
               "ethernets:\n"
               "  primary:\n"
               "    match:\n"
               "      macaddress: "
            + yamlQuoted(mac)
            + "\n"
              "    set-name: "
            + yamlQuoted(name)
            + "\n"
              "    dhcp4: true\n"
              "    dhcp6: true\n";
    }

    std::vector<std::string> writeFile(std::string_view path, std::string_view permissions, std::string_view content)
    {
        std::vector<std::string> lines { "  - path: " + yamlQuoted(path), "    permissions: " + yamlQuoted(permissions),
            "    content: |" };
        std::vector<std::string> pieces;
        size_t start = 0;
        for (;;) {
            size_t end = content.find('\n', start);
            pieces.emplace_back(
                content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        if (content.ends_with("\n"))
            pieces.pop_back();
        for (const auto& piece : pieces)
            lines.push_back(piece.empty() ? "" : "      " + piece);
        return lines;
    }

    std::string fstabCommand(std::string_view line)
    {
        std::string_view first = line.substr(0, line.find(' '));
        return "grep -q '^" + std::string(first) + " ' /etc/fstab || echo '" + std::string(line) + "' >> /etc/fstab";
    }

    std::string openRCDesktopCommand(std::string_view service)
    {
        std::string s(service);
        return "(setup-devd udev || true) && rc-update add dbus default && rc-update add " + s + " default"
            + " && rc-service dbus start && rc-service " + s + " start || true";
    }

    std::string agentInstallScript()
    {
        return "#!/bin/sh\n"
               "# Installs the Quillmoor agent from the cloud-init seed disc (written by Quillmoor).\n"
               "d=$(mktemp -d)\n"
               "for label in cidata CIDATA; do\n"
               "    if [ -e \"/dev/disk/by-label/$label\" ] && mount -o ro \"/dev/disk/by-label/$label\" \"$d\"; then\n"
               "        sh \"$d/quillmoor-install.sh\"\n"
               "        umount \"$d\"\n"
               "        break\n"
               "    fi\n"
               "done\n"
               "rmdir \"$d\"\n";
    }

    std::string shareMountCommand()
    {
        return "if grep -qs '^" + std::string(virtioFileSystemAlias)
            + "' /sys/bus/virtio/devices/*/modalias; then mount " + std::string(CloudInitSettings::shareMountPoint)
            + " || true; fi";
    }

    std::string shareMountRule()
    {
        return "# Written by Quillmoor: mounts the shared folders when the VM has them.\n"
               "SUBSYSTEM==\"virtio\", ENV{MODALIAS}==\""
            + std::string(virtioFileSystemAlias) + "*\", TAG+=\"systemd\", ENV{SYSTEMD_WANTS}+=\"" + shareMountUnit
            + "\"\n";
    }

    std::string seedReadSignalCommand()
    {
        // The port's name reaches the guest a moment after its device: a console device without
        // it is waited for, two seconds at most.
        return "modprobe -q virtio_console 2>/dev/null; for i in 1 2 3 4 5 6 7 8 9 10; do"
               " for p in /sys/class/virtio-ports/*; do"
               " if [ \"$(cat \"$p/name\" 2>/dev/null)\" = "
            + std::string(signalPortName)
            + " ]; then echo \"$INSTANCE_ID\" > \"/dev/${p##*/}\" 2>/dev/null; exit 0; fi; done;"
              " grep -qs '^virtio:d00000003v' /sys/bus/virtio/devices/*/modalias || exit 0;"
              " sleep 0.2 2>/dev/null || sleep 1; done; exit 0";
    }

    std::string hostKeysMendCommand(std::string_view unfinished)
    {
        return "for k in /etc/ssh/ssh_host_*_key; do if [ -e \"$k\" ] && { [ ! -s \"$k\" ] || [ ! -s \"$k.pub\" ]; }; "
               "then rm -f \"$k\" \"$k.pub\"; fi; done; for k in /etc/ssh/ssh_host_*_key; do [ -s \"$k\" ] && exit 0; "
               "done; if [ -e /var/lib/cloud/instance/sem/config_ssh ]; then ssh-keygen -A; else "
            + std::string(unfinished) + "; fi";
    }

    std::string userData(const CloudInitSettings& s)
    {
        auto Q = yamlQuoted;
        std::vector<std::string> lines;
        auto add = [&](std::string line) { lines.push_back(std::move(line)); };

        add("#cloud-config");
        add("hostname: " + Q(s.hostname));
        add("preserve_hostname: false");
        // The hostname must resolve, or sudo warns on every use.
        add("manage_etc_hosts: true");
        if (s.timezone && !s.timezone->empty())
            add("timezone: " + Q(*s.timezone));
        // At every boot, before the account and the host keys: host keys a power cut emptied after
        // this instance made them are made again, and the host counts the seed as used. Before the
        // ssh module has run, it makes them.
        add("bootcmd:");
        add("  - [sh, -c, " + Q(hostKeysMendCommand(":")) + "]");
        add("  - [sh, -c, " + Q(seedReadSignalCommand()) + "]");

        add("users:");
        add("  - name: " + Q(s.username));
        if (!s.fullName.empty())
            add("    gecos: " + Q(s.fullName));
        add("    groups: [" + Q(s.adminGroup) + "]");
        add("    shell: " + Q(s.loginShell));
        add("    sudo: " + Q(s.passwordHash ? "ALL=(ALL) ALL" : "ALL=(ALL) NOPASSWD:ALL"));
        if (s.passwordHash) {
            add("    lock_passwd: false");
            add("    passwd: " + Q(*s.passwordHash));
        } else {
            add("    lock_passwd: true");
        }
        if (!s.sshKeys.empty()) {
            add("    ssh_authorized_keys:");
            for (const auto& key : s.sshKeys)
                add("      - " + Q(key));
        }
        add(std::string("ssh_pwauth: ") + (s.passwordHash ? "true" : "false"));

        std::vector<std::string> packages = s.packages;
        if (s.installDesktop)
            packages.insert(packages.end(), s.desktopPackages.begin(), s.desktopPackages.end());
        if (!packages.empty()) {
            add("package_update: true");
            add("packages:");
            for (const auto& name : packages)
                add("  - " + Q(name));
        }

        std::vector<std::string> files;
        if (s.rosetta) {
            files.push_back("  - path: /etc/binfmt.d/rosetta.conf");
            files.push_back("    content: |");
            files.push_back(
                R"(      :rosetta:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/media/rosetta/rosetta:CF)");
        }
        if (s.rosetta && s.initSystem == CloudInitSystem::systemd) {
            for (const char* line :
                { "  - path: /etc/systemd/system/systemd-binfmt.service.d/rosetta.conf", "    content: |",
                    "      [Unit]", "      Wants=media-rosetta.mount", "      After=media-rosetta.mount" })
                files.push_back(line);
        }
        if (s.packageManager == CloudPackageManager::zypper && s.passwordHash) {
            files.push_back("  - path: /etc/sudoers.d/50-quillmoor");
            files.push_back("    permissions: " + Q("0440"));
            files.push_back("    content: |");
            files.push_back("      Defaults:" + s.username + " !targetpw");
        }
        if (s.linuxAgent) {
            auto conf = writeFile("/etc/quillmoor-agent.conf", "0644",
                LinuxAgentPayload::configText({ { std::string(CloudInitSettings::shareTag),
                    std::string(CloudInitSettings::shareMountPoint), false } }));
            auto script = writeFile("/var/lib/quillmoor/install-agent.sh", "0755", agentInstallScript());
            files.insert(files.end(), conf.begin(), conf.end());
            files.insert(files.end(), script.begin(), script.end());
        }
        if (s.initSystem == CloudInitSystem::openrc) {
            auto script
                = writeFile("/etc/local.d/quillmoor-share.start", "0755", "#!/bin/sh\n" + shareMountCommand() + "\n");
            files.insert(files.end(), script.begin(), script.end());
        } else {
            auto rule = writeFile("/etc/udev/rules.d/90-quillmoor-share.rules", "0644", shareMountRule());
            files.insert(files.end(), rule.begin(), rule.end());
        }
        if (!files.empty()) {
            add("write_files:");
            lines.insert(lines.end(), files.begin(), files.end());
        }

        add("runcmd:");
        add("  - [mkdir, -p, " + Q(CloudInitSettings::shareMountPoint) + "]");
        // Mounted at boot only where the VM has shares: by the udev rule under systemd, by a local
        // script under OpenRC.
        add("  - [sh, -c, " + Q(fstabCommand("quillmoor /mnt/host virtiofs rw,nofail,noauto 0 0")) + "]");
        add("  - [sh, -c, " + Q(shareMountCommand()) + "]");
        if (s.initSystem == CloudInitSystem::openrc)
            add("  - [sh, -c, " + Q("rc-update add local default || true") + "]");
        if (s.rosetta) {
            add("  - [mkdir, -p, " + Q("/media/rosetta") + "]");
            add("  - [sh, -c, " + Q(fstabCommand("rosetta /media/rosetta virtiofs ro,nofail 0 0")) + "]");
            std::string command = "mount /media/rosetta";
            command += s.initSystem == CloudInitSystem::openrc
                ? " && rc-update add binfmt boot && rc-service binfmt restart || true"
                : " && systemctl daemon-reload && systemctl restart systemd-binfmt || true";
            add("  - [sh, -c, " + Q(command) + "]");
        }
        for (const auto& group : s.extraGroups)
            add("  - [sh, -c, "
                + Q("usermod -aG " + Text::shellQuoted(group) + " " + Text::shellQuoted(s.username) + " || addgroup "
                    + Text::shellQuoted(s.username) + " " + Text::shellQuoted(group) + " || true")
                + "]");
        if (s.linuxAgent)
            add("  - [sh, " + Q("/var/lib/quillmoor/install-agent.sh") + "]");
        if (s.installDesktop) {
            if (s.initSystem == CloudInitSystem::openrc) {
                add("  - [sh, -c, " + Q(openRCDesktopCommand(s.displayManager.value_or("lightdm"))) + "]");
            } else {
                add("  - [systemctl, set-default, graphical.target]");
                add("  - [sh, -c, "
                    + Q("systemctl start --no-block display-manager.service || systemctl enable --now --no-block "
                        "gdm.service || true")
                    + "]");
            }
        }

        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        return text;
    }

    static bool isAccountName(const std::string& name)
    {
        return !LinuxAccount::userNameProblem(name) || LinuxAccount::reservedNames().contains(name);
    }

    static bool isMACAddress(std::string_view text)
    {
        if (text.size() != 17)
            return false;
        for (size_t k = 0; k < text.size(); ++k) {
            bool separator = k % 3 == 2;
            if (separator ? text[k] != ':' : !std::isxdigit(static_cast<unsigned char>(text[k])))
                return false;
        }
        return true;
    }

    std::vector<ISO9660Writer::File> files(const CloudInitSettings& settings)
    {
        // User and group names go into sudoers as they are; only plain account names may.
        std::vector<std::string> problems = settings.problems();
        if (!isAccountName(settings.adminGroup))
            problems.push_back("\u201C" + settings.adminGroup + "\u201D isn't a usable group name.");
        for (const auto& group : settings.extraGroups)
            if (!isAccountName(group))
                problems.push_back("\u201C" + group + "\u201D isn't a usable group name.");
        if (!problems.empty())
            throw SeedSettingsError(std::move(problems));

        std::vector<ISO9660Writer::File> out { { "user-data", userData(settings) },
            { "meta-data", metaData(settings) } };
        if (settings.writesNetworkConfig && settings.macAddress && isMACAddress(*settings.macAddress))
            out.push_back({ "network-config", networkConfig(*settings.macAddress) });
        if (settings.linuxAgent)
            for (auto& file : LinuxAgentPayload::discFiles(settings.linuxAgent->files))
                out.push_back(std::move(file));
        return out;
    }

    std::string makeISO(const CloudInitSettings& settings, Date date)
    {
        return ISO9660Writer::makeImage(volumeName, files(settings), date);
    }

    std::filesystem::path discURL(const std::filesystem::path& bundle)
    {
        return bundle / fileName;
    }

    bool hasDisc(const std::filesystem::path& bundle)
    {
        std::error_code error;
        return std::filesystem::exists(discURL(bundle), error);
    }

    static uint32_t le32(std::string_view bytes, uint64_t offset)
    {
        uint32_t value = 0;
        for (int k = 3; k >= 0; --k)
            value = value << 8 | uint8_t(bytes[offset + uint64_t(k)]);
        return value;
    }

    std::optional<std::vector<ISO9660Writer::File>> readFiles(std::string_view image)
    {
        constexpr uint64_t sector = ISO9660Writer::sectorSize;
        const uint64_t size = image.size();
        std::optional<uint64_t> descriptor;
        for (uint64_t s = 16; s <= 31 && !descriptor; ++s) {
            uint64_t base = s * sector;
            if (base + sector > size)
                return std::nullopt;
            if (image.substr(base + 1, 5) != "CD001")
                return std::nullopt;
            uint8_t type = uint8_t(image[base]);
            if (type == 255)
                return std::nullopt;
            if (type == 2 && image[base + 88] == '%' && image[base + 89] == '/')
                descriptor = base;
        }
        if (!descriptor)
            return std::nullopt;

        uint64_t start = uint64_t(le32(image, *descriptor + 158)) * sector;
        uint64_t length = le32(image, *descriptor + 166);
        if (length == 0 || start > size || length > size - start)
            return std::nullopt;

        std::vector<ISO9660Writer::File> files;
        uint64_t offset = 0;
        while (offset < length) {
            uint8_t recordLength = uint8_t(image[start + offset]);
            if (recordLength == 0) {
                offset = (offset / sector + 1) * sector;
                continue;
            }
            if (recordLength < 34 || offset + recordLength > length)
                return std::nullopt;
            std::string_view record = image.substr(start + offset, recordLength);
            offset += recordLength;
            uint8_t nameLength = uint8_t(record[32]);
            if (33u + nameLength > recordLength)
                return std::nullopt;
            std::string_view name = record.substr(33, nameLength);
            if (nameLength == 1 && (name[0] == '\0' || name[0] == '\1'))
                continue;
            if (uint8_t(record[25]) & 2)
                return std::nullopt;
            if (nameLength % 2)
                return std::nullopt;
            std::u16string units;
            for (size_t k = 0; k < name.size(); k += 2)
                units.push_back(char16_t(uint8_t(name[k]) << 8 | uint8_t(name[k + 1])));
            uint64_t fileStart = uint64_t(le32(record, 2)) * sector;
            uint64_t fileLength = le32(record, 10);
            if (fileStart > size || fileLength > size - fileStart)
                return std::nullopt;
            files.push_back(
                { UnicodeText::repairedUTF8FromUTF16(units), std::string(image.substr(fileStart, fileLength)) });
        }
        return files;
    }

    // Each line of `text` through `change`, which gives the line's replacement or none to keep it.
    template <typename Change> static std::string eachLine(std::string_view text, Change&& change)
    {
        std::string out;
        for (;;) {
            size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            if (auto replacement = change(line))
                out += *replacement;
            else
                out += line;
            if (end == std::string_view::npos)
                return out;
            out += '\n';
            text = text.substr(end + 1);
        }
    }

    // The value of a line "key: "quoted"" as we write it: no escapes in what we read back here.
    static std::optional<std::string> quotedValue(std::string_view text, std::string_view key)
    {
        for (size_t at = 0; (at = text.find(key, at)) != std::string_view::npos; at += key.size()) {
            if (at != 0 && text[at - 1] != ' ' && text[at - 1] != '\n')
                continue;
            auto rest = text.substr(at + key.size());
            auto end = rest.find('\n');
            auto value = rest.substr(0, end);
            if (value.size() < 2 || value.front() != '"' || value.back() != '"')
                return std::nullopt;
            return std::string(value.substr(1, value.size() - 2));
        }
        return std::nullopt;
    }

    // Top-level keys of our user-data that a guest that keeps itself never gets again: applied
    // again, they would undo what its person has changed since (the time zone, the account's keys,
    // password and groups, ssh's password logins) or install and run again.
    static bool onlyForTheFirstInstance(std::string_view line)
    {
        for (std::string_view key : { "timezone:", "bootcmd:", "users:", "ssh_pwauth:", "package_update:",
                 "package_upgrade:", "packages:", "write_files:", "runcmd:" })
            if (line.starts_with(key))
                return true;
        return false;
    }

    static constexpr std::string_view keepsHostKeys = "ssh_deletekeys: false";
    static constexpr std::string_view agentProgram = "/usr/local/sbin/quillmoor-agent";
    static constexpr std::string_view agentConfig = "/etc/quillmoor-agent.conf";
    static constexpr std::string_view agentInstaller = "/var/lib/quillmoor/install-agent.sh";
    static constexpr std::string_view shareRule = "/etc/udev/rules.d/90-quillmoor-share.rules";
    static constexpr std::string_view shareScript = "/etc/local.d/quillmoor-share.start";
    static constexpr std::string_view accountUnfinished = "/var/lib/quillmoor/account-unfinished";

    // Writes `content` to `path` only where the guest has no such file.
    static std::string fileWhereMissing(std::string_view path, std::string_view permissions, std::string_view content)
    {
        std::string p = Text::shellQuoted(std::string(path));
        std::string directory = Text::shellQuoted(std::string(path.substr(0, path.rfind('/'))));
        return "[ -e " + p + " ] || { mkdir -p " + directory + " && printf '%s' "
            + Text::shellQuoted(std::string(content)) + " > " + p + ".new && chmod " + std::string(permissions) + " "
            + p + ".new && mv " + p + ".new " + p + "; }";
    }

    // What a guest that keeps itself is given again: Quillmoor's own steps of the first instance,
    // each only where the guest lacks it, and the account only where none of its name exists.
    // `first` is the first instance's user-data.
    static std::vector<std::string> stepsWhereMissing(const std::vector<std::string_view>& first)
    {
        std::vector<std::string_view> account;
        std::optional<std::string_view> passwordLogins;
        std::optional<std::string> username;
        bool inUsers = false, agent = false, openRC = false, shares = false;
        for (auto line : first) {
            bool topLevel = !line.empty() && line[0] != ' ' && line[0] != '-';
            if (topLevel)
                inUsers = line.starts_with("users:");
            if (inUsers)
                account.push_back(line);
            if (line.starts_with("ssh_pwauth:"))
                passwordLogins = line;
            if (inUsers && !username && line.starts_with("  - name: "))
                username = quotedValue(line, "name: ");
            agent = agent || line.find(agentInstaller) != std::string_view::npos;
            openRC = openRC || line.find(shareScript) != std::string_view::npos;
            shares = shares || openRC || line.find(shareRule) != std::string_view::npos;
        }
        auto Q = yamlQuoted;
        std::vector<std::string> lines { "bootcmd:" };
        auto command = [&](const std::string& text) { lines.push_back("  - [sh, -c, " + Q(text) + "]"); };
        // Before the ssh module: host keys a power cut left empty are made again, the others kept.
        // A guest with no whole host key before this instance's ssh module has run never finished
        // its first stage, which makes the account before the keys: useradd may have run without
        // the account's keys and password after it. Nobody could log in to it yet, so the account
        // is given whole again, however many boots that takes.
        command(hostKeysMendCommand("mkdir -p /var/lib/quillmoor && : > " + std::string(accountUnfinished)));
        command(seedReadSignalCommand());
        // No account of cloud-init's own either (an image's default user), as in the first instance.
        lines.insert(lines.end(), { "users: {}", "runcmd:" });
        if (username && !username->empty()) {
            // cloud-init's own module makes it, from the first instance's words for it.
            std::string document;
            for (auto line : account)
                document += " " + Text::shellQuoted(std::string(line));
            if (passwordLogins)
                document += " " + Text::shellQuoted(std::string(*passwordLogins));
            std::string run = "cloud-init --file \"$f\" single --frequency always --name ";
            command("if ! id -u " + Text::shellQuoted(*username) + " >/dev/null 2>&1 || [ -e "
                + std::string(accountUnfinished) + " ]; then f=$(mktemp) && printf '%s\\n'" + document + " > \"$f\" && "
                + run + "users_groups; " + run + "set_passwords; rm -f \"$f\" " + std::string(accountUnfinished)
                + "; fi");
        }
        if (shares) {
            lines.push_back("  - [mkdir, -p, " + Q(CloudInitSettings::shareMountPoint) + "]");
            command(fstabCommand("quillmoor /mnt/host virtiofs rw,nofail,noauto 0 0"));
            if (openRC) {
                command(fileWhereMissing(shareScript, "0755", "#!/bin/sh\n" + shareMountCommand() + "\n"));
                command("rc-update add local default || true");
            } else {
                command(fileWhereMissing(shareRule, "0644", shareMountRule()));
            }
            command(shareMountCommand());
        }
        if (agent) {
            auto config = LinuxAgentPayload::configText({ { std::string(CloudInitSettings::shareTag),
                std::string(CloudInitSettings::shareMountPoint), false } });
            command("[ -x " + std::string(agentProgram) + " ] || { " + fileWhereMissing(agentConfig, "0644", config)
                + "; " + fileWhereMissing(agentInstaller, "0755", agentInstallScript()) + "; sh "
                + std::string(agentInstaller) + "; }");
        }
        return lines;
    }

    // The user-data for a new instance: for a copy (a host name given) one of its own, its own host
    // name and host keys; for a guest that keeps itself, its host name and keys as the guest has them
    // and only what is safe to give it again (see stepsWhereMissing).
    static std::string renewedUserData(
        std::string_view text, std::optional<std::string_view> newHostname, bool keepsTheGuest)
    {
        std::vector<std::string_view> lines;
        for (size_t end; (end = text.find('\n')) != std::string_view::npos; text = text.substr(end + 1))
            lines.push_back(text.substr(0, end));
        bool newlineAtEnd = text.empty();
        if (!newlineAtEnd)
            lines.push_back(text);

        std::vector<std::string> out;
        bool renamed = !newHostname, dropping = false, preserved = false;
        for (auto line : lines) {
            // A top-level key starts at the line's first column; what is indented, or empty inside a
            // block scalar, belongs to the key above.
            bool topLevel = !line.empty() && line[0] != ' ' && line[0] != '-';
            if (topLevel)
                dropping = keepsTheGuest && onlyForTheFirstInstance(line);
            if (dropping)
                continue;
            if (!renamed && line.starts_with("hostname: ")) {
                renamed = true;
                out.push_back("hostname: " + yamlQuoted(*newHostname));
            } else if (line.starts_with("preserve_hostname: ")) {
                preserved = true;
                out.push_back(keepsTheGuest ? "preserve_hostname: true"
                        : newHostname       ? "preserve_hostname: false"
                                            : std::string(line));
                // The guest's own host keys stay; ssh would refuse new ones as a changed host.
                if (keepsTheGuest)
                    out.emplace_back(keepsHostKeys);
            } else if (line == keepsHostKeys && (keepsTheGuest || newHostname)) {
                // Said again above, or a copy's, which gets keys of its own.
            } else if (line == "    lock_passwd: true") {
                // Where no password was given the account stays without one: useradd makes it so.
                out.emplace_back("    lock_passwd: false");
            } else {
                out.emplace_back(line);
            }
        }
        if (keepsTheGuest && !preserved) {
            auto after = out.empty() ? out.begin() : out.begin() + 1;
            out.insert(after, { "preserve_hostname: true", std::string(keepsHostKeys) });
        }
        if (keepsTheGuest)
            for (auto& step : stepsWhereMissing(lines))
                out.push_back(std::move(step));
        std::string result;
        for (size_t k = 0; k < out.size(); ++k)
            result += out[k] + (k + 1 < out.size() || newlineAtEnd ? "\n" : "");
        return result;
    }

    std::optional<std::string> rewrite(std::string_view image, std::string_view newInstanceID,
        std::optional<std::string_view> newHostname, Date date, std::optional<std::string_view> macAddress,
        bool keepsTheGuest)
    {
        auto files = readFiles(image);
        if (!files)
            return std::nullopt;
        auto named = [&](std::string_view name) {
            return std::find_if(files->begin(), files->end(), [&](const auto& file) { return file.name == name; });
        };
        auto meta = named("meta-data");
        auto user = named("user-data");
        if (meta == files->end() || user == files->end() || !UnicodeText::isValidUTF8(user->contents))
            return std::nullopt;
        auto kept = named(firstUserDataName);
        if (kept != files->end() && !UnicodeText::isValidUTF8(kept->contents))
            return std::nullopt;
        if (newHostname) {
            meta->contents = metaData(newInstanceID, *newHostname);
        } else {
            if (!UnicodeText::isValidUTF8(meta->contents))
                return std::nullopt;
            bool replaced = false;
            std::string text = eachLine(meta->contents, [&](std::string_view line) -> std::optional<std::string> {
                if (replaced || !line.starts_with("instance-id: "))
                    return std::nullopt;
                replaced = true;
                return "instance-id: " + yamlQuoted(newInstanceID);
            });
            meta->contents = replaced ? text : "instance-id: " + yamlQuoted(newInstanceID) + "\n" + text;
        }
        // The whole first instance is kept beside what a guest that keeps itself gets, for its disk
        // brought back to before its first boot; a guest of its own, or one still to boot its seed,
        // gets all of it.
        std::optional<std::string> keep;
        if (keepsTheGuest && kept == files->end())
            keep = user->contents;
        // A guest that keeps itself is given what is safe again of the first instance's, which a
        // reduced user-data no longer has all of.
        const std::string& whole = kept != files->end() ? kept->contents : user->contents;
        user->contents = renewedUserData(whole, newHostname, keepsTheGuest);
        if (!keepsTheGuest && kept != files->end())
            files->erase(kept);
        if (keep)
            files->push_back({ std::string(firstUserDataName), std::move(*keep) });

        // The old card's settings would leave the copy's own card unconfigured; without any,
        // cloud-init configures the first card.
        auto network = named("network-config");
        if (macAddress && network != files->end()) {
            if (isMACAddress(*macAddress))
                network->contents = networkConfig(*macAddress);
            else
                files->erase(network);
        }
        try {
            return ISO9660Writer::makeImage(volumeName, *files, date);
        } catch (const ISO9660Writer::WriterError&) {
            return std::nullopt;
        }
    }

    // Seed discs are a few megabytes at most; this bounds what a damaged bundle can make us read.
    static constexpr size_t maximumDiscBytes = size_t(256) << 20;

    // The disc in `bundle`; none when there is none.
    static std::optional<std::string> discContents(const std::filesystem::path& bundle)
    {
        auto disc = discURL(bundle);
        std::error_code error;
        if (!std::filesystem::exists(disc, error)) {
            if (error)
                throw SeedRenewalError("Its cloud-init disc couldn't be found: " + error.message() + ".");
            return std::nullopt;
        }
        // Something other than a plain file (a pipe would block the read) can't be a disc we wrote.
        if (!std::filesystem::is_regular_file(disc, error))
            throw SeedRenewalError("Its cloud-init disc \u201C" + std::string(fileName) + "\u201D isn't a file.");
        try {
            return FileIO::read(disc, maximumDiscBytes);
        } catch (const Error& failure) {
            throw SeedRenewalError("Its cloud-init disc couldn't be read: " + failure.text());
        }
    }

    static Renewal renewal(std::string before, std::string_view newInstanceID, std::optional<std::string_view> hostname,
        std::optional<std::string_view> macAddress, bool keepsTheGuest)
    {
        Renewal renewal { std::move(before), {} };
        auto renewed = rewrite(
            renewal.before, newInstanceID, hostname, std::chrono::system_clock::now(), macAddress, keepsTheGuest);
        if (!renewed)
            throw SeedRenewalError(
                "Its cloud-init disc \u201C" + std::string(fileName) + "\u201D isn't one Quillmoor can renew.");
        renewal.after = std::move(*renewed);
        return renewal;
    }

    static std::optional<Renewal> renewal(const std::filesystem::path& bundle, std::string_view newInstanceID,
        std::optional<std::string_view> hostname, std::optional<std::string_view> macAddress,
        bool keepsTheGuest = false)
    {
        auto before = discContents(bundle);
        if (!before)
            return std::nullopt;
        return renewal(std::move(*before), newInstanceID, hostname, macAddress, keepsTheGuest);
    }

    std::optional<Renewal> renewal(const std::filesystem::path& bundle, const VMConfig& config, IdentityChange change)
    {
        const auto& card = config.network.macAddress;
        // A disk that has booted its seed has a guest that took it; one that hasn't still needs all of it.
        if (change == IdentityChange::networkCard)
            return renewal(bundle, instanceID(config.id, card), std::nullopt, card, config.hasBootedSeed());
        return renewal(bundle, instanceID(config.id), LinuxAccount::hostname(config.spec.name), card);
    }

    std::optional<std::string> card(std::string_view image)
    {
        auto files = readFiles(image);
        if (!files)
            return std::nullopt;
        std::optional<std::string> network, id;
        for (const auto& file : *files) {
            if (file.name == "network-config")
                network = quotedValue(file.contents, "macaddress: ");
            else if (file.name == "meta-data")
                id = quotedValue(file.contents, "instance-id: ");
        }
        if (network)
            return isMACAddress(*network) ? std::optional(Text::lowercased(*network)) : std::nullopt;
        // "quillmoor-" + a UUID + "-" + the card's twelve digits.
        constexpr size_t digits = 12, length = 10 + 36 + 1 + digits;
        if (!id || id->size() != length || !id->starts_with("quillmoor-") || (*id)[length - digits - 1] != '-')
            return std::nullopt;
        std::string mac;
        for (size_t k = length - digits; k < length; k += 2)
            mac += (mac.empty() ? "" : ":") + id->substr(k, 2);
        return isMACAddress(mac) ? std::optional(Text::lowercased(mac)) : std::nullopt;
    }

    bool keepsFirstUserData(std::string_view image)
    {
        auto files = readFiles(image);
        return files && std::any_of(files->begin(), files->end(), [](const auto& file) {
            return file.name == firstUserDataName;
        });
    }

    // The files of the bundle's disc; none where there is none or it can't be read.
    static std::optional<std::vector<ISO9660Writer::File>> filesOnDisc(const std::filesystem::path& bundle)
    {
        try {
            if (auto disc = discContents(bundle))
                return readFiles(*disc);
        } catch (const SeedRenewalError&) {
        }
        return std::nullopt;
    }

    bool installsAgent(const std::filesystem::path& bundle)
    {
        auto files = filesOnDisc(bundle);
        return files && std::any_of(files->begin(), files->end(), [](const auto& file) {
            return file.name == LinuxAgentPayload::installScriptName;
        });
    }

    bool signalsItsReading(const std::filesystem::path& bundle)
    {
        auto files = filesOnDisc(bundle);
        return files && std::any_of(files->begin(), files->end(), [](const auto& file) {
            return file.name == "user-data" && file.contents.find(signalPortName) != std::string::npos;
        });
    }

    // Whether a disc would give a guest that booted its seed a first instance again: a whole
    // user-data under the instance id a disk that hadn't booted it was given (one brought back to
    // before its first boot). Another snapshot's disk of the VM may never have seen that id.
    static bool replaysTheFirstInstance(std::string_view image, const VMConfig& config)
    {
        auto files = readFiles(image);
        if (!files)
            return false;
        std::optional<std::string> id;
        bool keepsTheGuest = false;
        for (const auto& file : *files) {
            if (file.name == "meta-data")
                id = quotedValue(file.contents, "instance-id: ");
            else if (file.name == "user-data")
                eachLine(file.contents, [&](std::string_view line) -> std::optional<std::string> {
                    keepsTheGuest = keepsTheGuest || line == keepsHostKeys;
                    return std::nullopt;
                });
        }
        return !keepsTheGuest && id == instanceID(config.id, config.network.macAddress);
    }

    bool mendForStart(const std::filesystem::path& bundle, const VMConfig& config)
    {
        const auto& card = config.network.macAddress;
        if (!isMACAddress(card))
            return false;
        std::optional<std::string> before;
        try {
            before = discContents(bundle);
        } catch (const SeedRenewalError&) {
            // A disc we can't read isn't one we wrote for another card; the start finds what's wrong with it.
            return false;
        }
        if (!before)
            return false;
        bool booted = config.hasBootedSeed();
        auto named = CloudInitSeed::card(*before);
        bool otherCard = named && *named != Text::lowercased(card);
        if (!otherCard && !(booted ? replaysTheFirstInstance(*before, config) : keepsFirstUserData(*before)))
            return false;
        // The card's renewal, if any, was worked out before; the guest kept as it is where the disk
        // has booted its seed, and given all of it where it hasn't.
        auto mended = renewal(std::move(*before), instanceID(config.id, card), std::nullopt, card, booted);
        try {
            FileIO::writeAtomically(discURL(bundle), mended.after);
        } catch (const Error& error) {
            throw SeedRenewalError("Its cloud-init disc couldn't be written: " + error.text());
        }
        return true;
    }

    bool renew(const std::filesystem::path& bundle, const UUID& vmID, std::string_view vmName,
        std::optional<std::string_view> macAddress)
    {
        try {
            auto renewed = renewal(bundle, instanceID(vmID), LinuxAccount::hostname(vmName), macAddress);
            if (renewed)
                FileIO::writeAtomically(discURL(bundle), renewed->after);
            return true;
        } catch (const Error&) {
            return false;
        }
    }

    bool renew(const std::filesystem::path& bundle, const VMConfig& config)
    {
        return renew(bundle, config.id, config.spec.name, config.network.macAddress);
    }

}

}
