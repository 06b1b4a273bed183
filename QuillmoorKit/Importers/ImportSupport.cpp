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

std::optional<std::vector<const PropertyList*>> dictionaries(const PropertyList& parent, std::string_view key)
{
    auto list = parent.value(key);
    if (!list || list->type != PropertyList::Type::array)
        return std::nullopt;
    std::vector<const PropertyList*> result;
    for (auto& element : list->elements)
        if (element.type == PropertyList::Type::dictionary)
            result.push_back(&element);
    return result;
}

const PropertyList* firstEntry(const PropertyList& parent, std::string_view key)
{
    auto entries = dictionaries(parent, key);
    return entries && !entries->empty() ? entries->front() : nullptr;
}

DisplaySettings displayFrom(const PropertyList* entry, GuestOS guest, const DisplayKeys& keys)
{
    auto display = DisplaySettings::suggested(guest);
    if (!entry)
        return display;
    auto width = VMImporter::plistInt(entry->value(keys.width));
    auto height = VMImporter::plistInt(entry->value(keys.height));
    if (width && height && *width >= 640 && *height >= 480) {
        display.widthPixels = *width;
        display.heightPixels = *height;
        display.pixelsPerInch = VMImporter::plistInt(entry->value(keys.pixelsPerInch)).value_or(display.pixelsPerInch);
        display.autoResize = VMImporter::plistBool(entry->value(keys.autoResize)).value_or(true);
    }
    return display;
}

}
