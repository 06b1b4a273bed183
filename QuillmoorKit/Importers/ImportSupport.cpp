#include "QuillmoorKit/Importers/ImportSupport.h"

#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/Importers/VMImporter.h"

namespace qm::ImportSupport {

namespace fs = std::filesystem;

std::string bundleName(const fs::path& bundle)
{
    auto path = bundle;
    if (!path.has_filename())
        path = path.parent_path();
    return path.stem().string();
}

std::string quotedName(const std::string& name)
{
    return "\u201C" + name + "\u201D";
}

std::optional<fs::path> fileInside(const fs::path& folder, const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    fs::path relative(name);
    for (auto& component : relative)
        if (component == "..")
            return std::nullopt;
    auto candidate = folder / relative;
    std::error_code error;
    if (!fs::exists(candidate, error) || !BundlePath::isInside(candidate, folder))
        return std::nullopt;
    return candidate;
}

bool isRegularFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

VMConfig newConfig(std::string name, GuestOS guest, CPUArch arch, Date createdAt)
{
    VMConfig config;
    config.schemaVersion = 2;
    config.id = UUID::random();
    config.spec = VMSpec::defaults(guest, arch);
    config.spec.name = std::move(name);
    config.display = DisplaySettings::suggested(guest);
    config.sound = { true, false };
    config.clipboardSharing = true;
    config.rosetta = false;
    config.createdAt = createdAt;
    config.snapshotPolicy = {};
    return config;
}

std::string trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

const PropertyList& dictionaryOf(const PropertyList* value)
{
    static const PropertyList empty = [] {
        PropertyList dictionary;
        dictionary.type = PropertyList::Type::dictionary;
        return dictionary;
    }();
    auto found = VMImporter::plistDictionary(value);
    return found ? *found : empty;
}

}
