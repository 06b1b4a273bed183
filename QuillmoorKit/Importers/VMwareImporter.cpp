/*
 * Builds an import plan from a folder holding a VMware ".vmx" file; it reads the settings and
 * opens the disk for its size, but writes nothing. planVMware lists the folder, parses the
 * settings and then runs a chain of refusals, each thrown as a VMImportError. Their order decides
 * which message the user sees when several apply. Only when all have passed does it gather the
 * warnings, fill the configuration and add the one disk conversion.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/DiskImages/VMDKError.h"
#include "QuillmoorKit/DiskImages/VMDKImage.h"
#include "QuillmoorKit/Importers/ImportSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"
#include "QuillmoorKit/Importers/VMXFile.h"

#include <algorithm>
#include <cerrno>

namespace qm::VMImporter {

namespace fs = std::filesystem;
using namespace ImportSupport;

namespace {

    constexpr size_t maximumVMXBytes = size_t(16) << 20;

    // Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
    // through untouched.
    std::string asciiLowercased(std::string text)
    {
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return text;
    }

    std::vector<std::string> entryNames(const fs::path& folder)
    {
        std::vector<std::string> names;
        std::error_code error;
        // The error-code overloads keep an unreadable folder from throwing: the list just ends
        // early, and planVMware then reports the settings as missing.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        // Directory order is unspecified; sorting makes the choice among several .vmx files
        // repeatable.
        std::sort(names.begin(), names.end());
        return names;
    }

}

VMImportPlan planVMware(const fs::path& source, CPUArch hostArch, Date createdAt)
{
    auto name = bundleName(source);
    auto names = entryNames(source);
    auto settingsName = std::find_if(
        names.begin(), names.end(), [](auto& entry) { return asciiLowercased(entry).ends_with(".vmx"); });
    std::optional<VMXFile> vmx;
    if (settingsName != names.end()) {
        // A folder named like a settings file, a failed read and text that isn't UTF-8 all leave
        // vmx empty, so they share the one refusal below.
        try {
            auto path = source / *settingsName;
            if (!isRegularFile(path))
                throw FileError("open", path, EINVAL);
            auto text = FileIO::read(path, maximumVMXBytes);
            if (UnicodeText::isValidUTF8(text))
                vmx = VMXFile::parse(text);
        } catch (const std::exception&) {
        }
    }
    if (!vmx)
        throw VMImportError::unreadable(quotedName(name) + " is missing its VMware settings (.vmx).");
    // From here on messages use the display name; an empty one keeps the folder's name.
    if (auto display = vmx->value("displayName"); display && !display->empty())
        name = *display;
    // Looks only at names directly in the folder, so a lock counts whether it is a file or a
    // folder.
    auto endsWith = [&](std::string_view suffix) {
        return std::any_of(
            names.begin(), names.end(), [&](auto& entry) { return asciiLowercased(entry).ends_with(suffix); });
    };
    if (endsWith(".lck"))
        throw VMImportError::notSupported(
            quotedName(name) + " is open in VMware Fusion, so shut it down and close it there, then import it again.");
    if (endsWith(".vmss"))
        throw VMImportError::notSupported(
            quotedName(name) + " is suspended in VMware Fusion, so start it there, shut it down, and import it again.");

    // A missing guestOS becomes "", which passes the Windows and macOS tests and ends in the
    // x86-64 refusal.
    auto guestOS = asciiLowercased(vmx->value("guestOS").value_or(""));
    // This must come before the "arm-" test, which "arm-windows11-64" would also pass. The short
    // "win" is matched only at the start because "darwin21-64" contains it too.
    if (guestOS.find("windows") != std::string::npos || guestOS.starts_with("win"))
        // This host has the engine a Windows guest runs on: what is missing is the import itself.
        throw VMImportError::notSupported(
            quotedName(name) + " runs Windows, and Quillmoor can't import VMware's Windows VMs yet.");
    if (guestOS.find("darwin") != std::string::npos || guestOS.find("macos") != std::string::npos)
        throw VMImportError::notSupported(quotedName(name) + " " + ImportSupport::macOSGuestRefusal);
    if (guestOS.starts_with("arm-")) {
        if (hostArch != CPUArch::arm64)
            throw VMImportError::notSupported(quotedName(name) + " is an Arm VM, which needs an Arm (arm64) computer.");
    } else {
        throw VMImportError::notSupported(
            quotedName(name) + " is an x86-64 VM, and Quillmoor can't import VMware's x86-64 VMs yet.");
    }
    // A missing firmware key passes; only a present value other than "efi" is refused.
    if (auto firmware = vmx->value("firmware"); firmware && asciiLowercased(*firmware) != "efi")
        throw VMImportError::notSupported(quotedName(name) + " doesn't start with UEFI, so Quillmoor can't start it.");

    auto disks = vmx->disks();
    if (disks.empty())
        throw VMImportError::unreadable(quotedName(name) + " has no disk to import.");
    // disks() sorts by bus, so the front entry is the main disk; the others only cause a warning.
    auto& first = disks.front().fileName;
    // The empty test comes first because front() on an empty string is undefined.
    fs::path disk = !first.empty() && first.front() == '/' ? fs::path(first) : source / first;
    std::error_code error;
    if (!fs::exists(disk, error))
        throw VMImportError::unreadable(
            quotedName(name) + "\u2019s disk (" + disk.filename().string() + ") is missing.");

    uint64_t size = 0;
    // A disk outside the bundle is not opened here: the source check refuses it before any copy.
    if (BundlePath::isInside(disk, source)) {
        try {
            size = VMDKImage(disk).virtualSize();
        } catch (const VMDKError& failure) {
            switch (failure.kind()) {
            case VMDKErrorKind::extentOutsideFolder:
                // Like a disk outside the bundle, left to the source check.
                break;
            case VMDKErrorKind::unsupported:
                throw VMImportError::notSupported(failure.text());
            default:
                throw VMImportError::unreadable(quotedName(name) + "\u2019s disk can't be read: " + failure.text());
            }
        }
    }

    std::vector<std::string> warnings;
    if (disks.size() > 1)
        warnings.push_back(firstDiskWarning);
    warnings.push_back(freshUEFIWarning);
    warnings.push_back("VMware Tools (open-vm-tools) in the guest won't do anything in Quillmoor.");
    warnings.push_back("Its disk is now a VirtIO disk. If it doesn't start, its /etc/fstab may name the old disk.");
    // Comparing an empty optional with true gives false, so a missing key needs no test of its
    // own.
    if (vmx->boolean("sharedFolder0.present") == true || vmx->integer("sharedFolder.maxNum").value_or(0) > 0)
        warnings.push_back(sharedFoldersWarning);
    if (auto connection = vmx->value("ethernet0.connectionType"); connection && asciiLowercased(*connection) != "nat")
        warnings.push_back(natWarning);

    auto config = newConfig(name, GuestOS::linux, CPUArch::arm64, createdAt);
    auto cpus = vmx->integer("numvcpus");
    // Missing, non-numeric, zero and negative values all give 2.
    config.spec.cpuCount = cpus && *cpus > 0 ? *cpus : 2;
    auto memory = vmx->integer("memsize");
    config.spec.memoryMB = memory && *memory > 0 ? *memory : 4096;
    config.spec.diskGB = gigabytesRoundedUp(size);
    auto address = vmx->value("ethernet0.address");
    // An address set by hand wins over the one VMware generated.
    if (!address)
        address = vmx->value("ethernet0.generatedAddress");
    config.network.macAddress = macAddress(address, warnings);
    // Comes after the line above so that it replaces its result; a missing key leaves the address
    // alone.
    if (auto present = vmx->boolean("ethernet0.present"); present && !*present)
        config.network.macAddress = MACAddress::random().description();
    config.sound.output = vmx->boolean("sound.present").value_or(false);
    config.notes = vmx->value("annotation").value_or("");

    VMImportPlan plan;
    plan.source = source;
    plan.format = VMImportFormat::vmware;
    plan.config = std::move(config);
    // macAddress is handed the warnings too, so the list can be moved only after that call.
    plan.warnings = std::move(warnings);
    plan.conversions.push_back({ disk, ForeignDiskFormat::vmdk, VMBundle::File::disk });
    return plan;
}

}
