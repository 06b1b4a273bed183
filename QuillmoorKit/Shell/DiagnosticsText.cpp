#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Shell/DiagnosticsReport.h"

#include <ctime>

namespace qm::DiagnosticsReport {

namespace {

    const char* onOff(bool value)
    {
        return value ? "on" : "off";
    }

    std::string plural(int64_t count, const std::string& word)
    {
        return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
    }

    std::string fullDate(Date date)
    {
        auto seconds = std::chrono::system_clock::to_time_t(date);
        std::tm parts {};
        gmtime_r(&seconds, &parts);
        char text[16];
        std::strftime(text, sizeof text, "%F", &parts);
        return text;
    }

    // Everything but the unreserved characters and the sub-delimiters a query keeps; "&", "="
    // and "+" are encoded too, so that a value can't split or change the query.
    std::string encodeQueryValue(const std::string& text)
    {
        static const std::string kept = "-._~!$'()*,;:@/?";
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || kept.find(char(c)) != std::string::npos) {
                out += char(c);
            } else {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                out += escaped;
            }
        }
        return out;
    }

}

std::string engineName(VMEngine engine)
{
    switch (engine) {
    case VMEngine::appleVirtualization:
        return "Framework engine";
    case VMEngine::qemuAccelerated:
        return "QEMU";
    case VMEngine::qemuEmulated:
        break;
    }
    return "QEMU (emulated)";
}

std::vector<std::string> machineLines(
    const Machine& machine, int number, const std::vector<std::string>& names, const std::string& home)
{
    auto& config = machine.config;
    std::vector<std::string> lines;
    std::string first = "VM " + std::to_string(number) + ": " + std::string(displayName(config.guest()));
    if (config.osVersion && !config.osVersion->empty())
        first += " " + redact(*config.osVersion, names, home);
    if (config.distributionID)
        first += " (" + distributionText(*config.distributionID) + ")";
    lines.push_back(first);
    lines.push_back("  " + std::string(toString(config.spec.arch)) + ", " + VMFormat::cores(config.spec.cpuCount) + ", "
        + VMFormat::memory(config.spec.memoryMB) + " memory, " + std::to_string(config.spec.diskGB) + " GB disk");
    if (machine.engine)
        lines.push_back("  Engine: " + *machine.engine);
    std::string state = "  State: " + machine.state;
    if (machine.hasSavedState)
        state += ", suspended state saved";
    if (config.isTemplate)
        state += ", template";
    lines.push_back(state + ", " + plural(machine.snapshotCount, "snapshot"));
    lines.push_back("  Display: " + std::to_string(config.display.widthPixels) + " \u00D7 "
        + std::to_string(config.display.heightPixels) + " at " + std::to_string(config.display.pixelsPerInch)
        + " ppi, resize with window " + onOff(config.display.autoResize));
    lines.push_back(
        std::string("  Sound: output ") + onOff(config.sound.output) + ", input " + onOff(config.sound.input));
    // Rosetta needs an Apple host, so it is named only where a VM brought it along switched on.
    lines.push_back(std::string("  Sharing: clipboard ") + onOff(config.clipboardSharing) + ", "
        + plural(int64_t(config.sharedFolders.size()), "shared folder") + (config.rosetta ? ", Rosetta on" : ""));
    auto devices = config.devices();
    std::string deviceLine = std::string("  Devices: entropy ") + onOff(devices.entropy) + ", memory balloon "
        + onOff(devices.memoryBalloon) + ", serial console " + onOff(config.serialConsole());
    if (config.guest() == GuestOS::macOS)
        deviceLine += ", input " + std::string(toString(devices.macInput));
    lines.push_back(deviceLine);
    if (config.installerMedia)
        lines.push_back("  Installer disk attached");
    if (config.pendingInstall) {
        std::string pending = "  Install pending: " + std::string(toString(config.pendingInstall->source.kind));
        if (auto& error = config.pendingInstall->lastError; error && !error->empty())
            pending += ", last error: " + redact(*error, names, home);
        lines.push_back(pending);
    }
    if (config.lastRunAt)
        lines.push_back("  Last run: " + fullDate(*config.lastRunAt));
    return lines;
}

std::string render(const Host& host, const std::vector<Machine>& machines, Date date, const std::string& home)
{
    std::vector<std::string> lines;
    lines.push_back("Quillmoor " + host.appVersion);
    lines.push_back(host.osVersion);
    lines.push_back(host.chip + ", " + VMFormat::cores(host.cpuCount) + ", "
        + VMFormat::memory(int64_t(host.memoryBytes / 1048576)) + " memory");
    if (host.freeBytes || host.supportsCloning) {
        std::string disk = "Library disk: ";
        if (host.freeBytes)
            disk += VMFormat::bytes(*host.freeBytes) + " free";
        if (host.supportsCloning) {
            if (host.freeBytes)
                disk += ", ";
            disk += *host.supportsCloning ? "clones files" : "doesn't clone files";
        }
        lines.push_back(disk);
    }
    for (auto& setting : host.settings)
        lines.push_back(setting.name + ": " + setting.value);
    lines.push_back("Report made: " + fullDate(date));
    std::vector<std::string> names;
    for (auto& machine : machines)
        names.push_back(machine.config.name());
    int number = 0;
    for (auto& machine : machines) {
        lines.push_back("");
        for (auto& line : machineLines(machine, ++number, names, home))
            lines.push_back(line);
    }
    if (machines.empty()) {
        lines.push_back("");
        lines.push_back("No VMs.");
    }
    std::string text;
    for (auto& line : lines)
        text += line + "\n";
    return text;
}

std::optional<std::string> mailURL(const std::string& version)
{
    std::string address = supportAddress;
    if (address.empty() || address.find_first_of("?#& ") != std::string::npos)
        return std::nullopt;
    std::string subject = "Quillmoor problem report (" + version + ")";
    std::string body = "What happened, and what did you expect?\n\n\n\nDiagnostics (paste from the clipboard):\n\n";
    return "mailto:" + address + "?subject=" + encodeQueryValue(subject) + "&body=" + encodeQueryValue(body);
}

}
