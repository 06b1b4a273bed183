#include "QuillmoorKit/VMEditors/DriveRowModel.h"

#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm {

namespace fs = std::filesystem;

std::string DriveRowModel::interfaceLabel(DriveInterface interface)
{
    switch (interface) {
    case DriveInterface::usb:
        return "USB Drive";
    case DriveInterface::nvme:
        return "NVMe";
    case DriveInterface::virtio:
        break;
    }
    return "Virtio";
}

DriveRowModel DriveRowModel::make(const DriveConfig& drive, const fs::path& bundle,
    const std::optional<VMConfig>& config, const std::function<bool(const fs::path&)>& exists)
{
    DriveRowModel row;
    switch (drive.source) {
    case DriveSource::blockDevice:
        row.symbol = "externaldrive";
        break;
    case DriveSource::network:
        row.symbol = "network";
        break;
    case DriveSource::bundle:
    case DriveSource::external:
        row.symbol = drive.kind == DriveKind::cdrom ? "opticaldisc" : "internaldrive";
        break;
    }
    bool isPath = drive.source == DriveSource::external || drive.source == DriveSource::blockDevice;
    row.title = isPath ? lastPathComponent(drive.reference) : drive.reference;
    row.tooltip = drive.reference;
    row.offeredInterfaces = allowedInterfaces(config ? config->guest() : GuestOS::linux);
    row.readOnlyToggleEnabled = drive.kind != DriveKind::cdrom;
    row.removeTitle = drive.source == DriveSource::bundle ? "Remove\u2026" : "Remove";

    std::vector<std::string> parts;
    if (drive.source != DriveSource::blockDevice) {
        if (auto file = drive.fileURL(bundle)) {
            row.revealPath = file;
            std::error_code error;
            bool present = exists ? exists(*file) : fs::exists(*file, error);
            row.revealEnabled = present;
            auto size = fs::file_size(*file, error);
            if (!error)
                parts.push_back(VMFormat::bytes(int64_t(size)));
        }
    }
    auto interface = interfaceLabel(drive.interface);
    parts.push_back(
        drive.kind == DriveKind::cdrom ? "CD/DVD" + std::string(VMFormat::separator) + interface : interface);
    if (drive.kind != DriveKind::cdrom && drive.readOnly)
        parts.push_back("Read-only");
    switch (drive.source) {
    case DriveSource::external:
        parts.push_back("Used in place");
        break;
    case DriveSource::blockDevice:
        parts.push_back("Physical disk");
        break;
    case DriveSource::network:
        parts.push_back("Network");
        break;
    case DriveSource::bundle:
        break;
    }
    for (const auto& part : parts)
        row.detail += (row.detail.empty() ? "" : VMFormat::separator) + part;
    return row;
}

}
