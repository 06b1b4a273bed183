#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/DiskImages/ParallelsDisk.h"
#include "QuillmoorKit/DiskImages/XMLNode.h"
#include "QuillmoorKit/Importers/ImportSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"

#include <algorithm>
#include <cerrno>

namespace qm::VMImporter {

namespace fs = std::filesystem;
using namespace ImportSupport;

namespace {

    constexpr size_t maximumSettingsBytes = size_t(16) << 20;

    std::string trimmedText(const std::shared_ptr<XMLNode>& node)
    {
        return node ? std::string(Text::trimmed(node->text(), Text::asciiWhitespace)) : std::string();
    }

    bool isEnabled(const XMLNode& node)
    {
        auto enabled = node.child("Enabled");
        return !enabled || std::string(Text::trimmed(enabled->text(), Text::asciiWhitespace)) != "0";
    }

    std::string outsideText(const std::string& name, const fs::path& file)
    {
        return quotedName(name) + " uses a file outside its bundle (" + file.filename().string()
            + "), so it wasn't imported. Move the file into the bundle and import it again.";
    }

    // Looks at what the disk reader would open before it opens anything: the disk, its
    // description and every part it names must be files of this bundle, and never a FIFO,
    // socket or device.
    void checkDiskFiles(const std::string& name, const fs::path& disk, const fs::path& bundle)
    {
        if (!BundlePath::isInside(disk, bundle))
            throw VMImportError::notSupported(outsideText(name, disk));
        std::error_code error;
        if (!fs::is_directory(disk, error)) {
            if (!isRegularFile(disk))
                throw VMImportError::notSupported("Its disk (" + disk.filename().string() + ") isn't a disk image.");
            return;
        }
        auto descriptor = disk / "DiskDescriptor.xml";
        if (!fs::exists(descriptor, error))
            return;
        if (!isRegularFile(descriptor) || !BundlePath::isInside(descriptor, bundle))
            throw VMImportError::notSupported(outsideText(name, descriptor));
        std::shared_ptr<XMLNode> root;
        try {
            root = XMLNode::parse(FileIO::read(descriptor, maximumSettingsBytes));
        } catch (const std::exception&) {
        }
        auto data = root ? root->child("StorageData") : nullptr;
        if (!data)
            return;
        for (auto& storage : data->childrenNamed("Storage"))
            for (auto& image : storage->childrenNamed("Image")) {
                auto file = trimmedText(image->child("File"));
                if (file.empty())
                    continue;
                fs::path part = file.front() == '/' ? fs::path(file) : disk / file;
                if (!BundlePath::isInside(part, bundle))
                    throw VMImportError::notSupported(outsideText(name, part));
            }
    }

}

std::optional<std::string> parallelsMACAddress(std::string_view text)
{
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    if (digits.size() != 12)
        return std::nullopt;
    std::string result;
    for (size_t k = 0; k < 12; k += 2) {
        if (k)
            result += ':';
        result += digits.substr(k, 2);
    }
    return result;
}

VMImportPlan planParallels(const fs::path& source, CPUArch hostArch, Date createdAt)
{
    auto name = bundleName(source);
    auto macOSText = [&] {
        return quotedName(name)
            + " is a Parallels macOS VM, which can't be imported, so create a new macOS VM in Quillmoor and move your "
              "files with Migration Assistant.";
    };
    auto extension = (source.has_filename() ? source : source.parent_path()).extension().string();
    std::transform(
        extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".macvm")
        throw VMImportError::notSupported(macOSText());

    std::shared_ptr<XMLNode> root;
    try {
        auto settings = source / "config.pvs";
        if (isRegularFile(settings))
            root = XMLNode::parse(FileIO::read(settings, maximumSettingsBytes));
    } catch (const std::exception&) {
    }
    if (!root)
        throw VMImportError::unreadable(
            quotedName(name) + " is missing its Parallels settings (config.pvs), or they can't be read.");
    auto identification = root->child("Identification");
    if (auto given = trimmedText(identification ? identification->child("VmName") : nullptr); !given.empty())
        name = given;

    auto osType = root->firstDescendant("OsType");
    if (auto kind = osType ? osType->integerValue() : std::nullopt) {
        if (*kind == 7)
            throw VMImportError::notSupported(macOSText());
        if (*kind == 8)
            // This host has the engine a Windows guest runs on: what is missing is the import itself.
            throw VMImportError::notSupported(
                quotedName(name) + " runs Windows, and Quillmoor can't import Parallels' Windows VMs yet.");
        if (*kind != 9 && *kind != 10 && *kind != 255)
            throw VMImportError::notSupported(quotedName(name) + " runs an operating system Quillmoor can't start.");
    }
    if (hostArch != CPUArch::arm64)
        throw VMImportError::notSupported("Parallels VMs can only be imported on an Arm (arm64) computer.");

    std::error_code error;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        auto entry = it->path().filename().string();
        if (entry.ends_with(".sav") || entry.ends_with(".mem"))
            throw VMImportError::notSupported(quotedName(name)
                + " is suspended in Parallels Desktop, so start it there, shut it down, and import it again.");
    }

    auto hardware = root->child("Hardware");
    std::vector<std::pair<int64_t, std::shared_ptr<XMLNode>>> candidates;
    if (hardware)
        for (auto& hdd : hardware->childrenNamed("Hdd")) {
            if (!isEnabled(*hdd))
                continue;
            auto emulated = hdd->child("EmulatedType");
            if (auto type = emulated ? emulated->integerValue() : std::nullopt; type && *type != 1)
                continue;
            auto index = hdd->child("Index");
            candidates.push_back({ (index ? index->integerValue() : std::nullopt).value_or(0), hdd });
        }
    std::stable_sort(candidates.begin(), candidates.end(), [](auto& a, auto& b) { return a.first < b.first; });
    auto systemName = candidates.empty() ? std::string() : trimmedText(candidates.front().second->child("SystemName"));
    if (systemName.empty())
        throw VMImportError::unreadable(quotedName(name) + " has no disk to import.");

    fs::path named(systemName);
    auto disk = (named.is_absolute() ? named : source / named).lexically_normal();
    if (!fs::exists(disk, error)) {
        disk = source / named.filename();
        if (!fs::exists(disk, error))
            throw VMImportError::unreadable(
                quotedName(name) + "\u2019s disk (" + named.filename().string() + ") is missing.");
    }

    checkDiskFiles(name, disk, source);
    uint64_t size = 0;
    try {
        size = ParallelsDisk::load(disk).virtualSize();
    } catch (const Error& failure) {
        throw VMImportError::notSupported(failure.text());
    }
    // Rounding up would pass 2^64 for a disk this close to it; no real disk is that large.
    if (size > UINT64_MAX - 999'999'999)
        throw VMImportError::notSupported(ParallelsDiskError::damaged("disk size").text());

    std::optional<std::string> macText;
    std::shared_ptr<XMLNode> cpu, memory, adapter, sound;
    if (hardware) {
        cpu = hardware->childAtPath({ "Cpu", "Number" });
        memory = hardware->childAtPath({ "Memory", "RAM" });
        adapter = hardware->child("NetworkAdapter");
        sound = hardware->child("Sound");
    }
    if (adapter)
        if (auto mac = adapter->child("MAC"))
            macText = parallelsMACAddress(std::string(Text::trimmed(mac->text(), Text::asciiWhitespace)));

    std::vector<std::string> warnings;
    if (candidates.size() >= 2)
        warnings.push_back(firstDiskWarning);
    warnings.push_back(freshUEFIWarning);
    warnings.push_back("Parallels Tools in the guest won't do anything in Quillmoor; you can uninstall them.");

    auto config = newConfig(name, GuestOS::linux, CPUArch::arm64, createdAt);
    auto cpus = cpu ? cpu->integerValue() : std::nullopt;
    config.spec.cpuCount = cpus && *cpus > 0 ? *cpus : 2;
    auto megabytes = memory ? memory->integerValue() : std::nullopt;
    config.spec.memoryMB = megabytes && *megabytes > 0 ? *megabytes : 4096;
    config.spec.diskGB = gigabytesRoundedUp(size);
    config.network.macAddress = macAddress(macText, warnings);
    config.sound.output = sound && isEnabled(*sound);
    config.notes = trimmedText(identification ? identification->child("VmDescription") : nullptr);

    VMImportPlan plan;
    plan.source = source;
    plan.format = VMImportFormat::parallels;
    plan.config = std::move(config);
    plan.warnings = std::move(warnings);
    plan.conversions.push_back({ disk, ForeignDiskFormat::parallels, VMBundle::File::disk });
    return plan;
}

}
