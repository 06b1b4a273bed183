#include "QuillmoorKit/VMEditors/DriveSheetInput.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/DiskImages/DriveImages.h"

namespace qm {

std::string DriveSheetInput::title(DriveSheet kind)
{
    switch (kind) {
    case DriveSheet::physical:
        return "Add Physical Disk";
    case DriveSheet::network:
        return "Add Network Disk";
    case DriveSheet::blank:
        break;
    }
    return "New Blank Disk";
}

std::string DriveSheetInput::primaryButton(DriveSheet kind)
{
    return kind == DriveSheet::blank ? "Create" : "Add";
}

std::string DriveSheetInput::fieldLabel(DriveSheet kind)
{
    switch (kind) {
    case DriveSheet::physical:
        return "Disk";
    case DriveSheet::network:
        return "URL";
    case DriveSheet::blank:
        break;
    }
    return "Size";
}

std::string DriveSheetInput::placeholder(DriveSheet kind)
{
    switch (kind) {
    case DriveSheet::physical:
        return "/dev/sdb";
    case DriveSheet::network:
        return "nbd://server:10809/export";
    case DriveSheet::blank:
        break;
    }
    return "";
}

DriveSheetInput::Caption DriveSheetInput::sizeCaption() const
{
    if (sizeGB < DriveImages::minimumSizeGB || sizeGB > DriveImages::maximumSizeGB)
        return { DriveImageError::sizeOutOfRange(DriveImages::minimumSizeGB, DriveImages::maximumSizeGB).what(), true };
    std::string text = "Takes space only as the VM writes to it.";
    if (freeGB)
        text += " " + std::to_string(*freeGB) + " GB free.";
    return { text, false };
}

std::string DriveSheetInput::trimmedText() const
{
    return std::string(Text::trimmed(text, Text::spacesAndTabs));
}

std::optional<std::string> DriveSheetInput::problem(const DriveChecks& checks) const
{
    if (kind == DriveSheet::blank) {
        auto caption = sizeCaption();
        return caption.isProblem ? std::optional(caption.text) : std::nullopt;
    }
    auto trimmed = trimmedText();
    if (trimmed.empty())
        return kind == DriveSheet::physical ? "Enter a disk." : "Enter a URL.";
    return kind == DriveSheet::physical ? checks.physicalDiskProblem(trimmed) : checks.nbdURLProblem(trimmed);
}

std::optional<std::string> DriveSheetInput::shownProblem(const DriveChecks& checks) const
{
    if (kind == DriveSheet::blank || text.empty())
        return std::nullopt;
    return problem(checks);
}

DriveConfig DriveSheetInput::makeDrive() const
{
    return DriveConfig(UUID::random(), DriveKind::disk,
        kind == DriveSheet::network ? DriveSource::network : DriveSource::blockDevice, trimmedText(), readOnly,
        DriveInterface::virtio);
}

DriveChecks defaultDriveChecks()
{
    return { [](const std::string& path) { return DriveImages::physicalDiskProblem(path); },
        [](const std::string& url) { return DriveImages::nbdURLProblem(url); } };
}

}
