/*
 * Keeps a JSON record, by image file name, of which VMs used an image, and combines it with VM
 * configs to tell who refers to an image and how. update loads, edits and saves under one
 * process-wide lock, while load and save take no lock themselves. references merges the stored
 * uses with each config's pending install and attached media, and the ImageUsage functions turn
 * the result into sentences for the user.
 */
#include "QuillmoorKit/Downloads/ImageCacheIndex.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <mutex>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // A function-local static is built on first use, even with several threads arriving at once,
    // so the lock does not depend on the initialization order of other globals.
    std::mutex& indexWrites()
    {
        static std::mutex mutex;
        return mutex;
    }

    // The platform encoder's default style for this one document: it escapes "/", which in JSON text
    // only ever stands inside strings.
    std::string escapingSlashes(const std::string& text)
    {
        // For example, a/b becomes a\/b, which a JSON parser reads back as a/b.
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            if (c == '/')
                out += '\\';
            out += c;
        }
        return out;
    }

    // Resolves symlinks so that two routes to one file compare equal. weakly_canonical also
    // accepts a path whose tail does not exist; if resolving fails, the purely textual normal form
    // stands in.
    fs::path resolvedEntry(const fs::path& path)
    {
        std::error_code error;
        auto canonical = fs::weakly_canonical(path, error);
        return error ? path.lexically_normal() : canonical;
    }

}

ImageCacheIndex ImageCacheIndex::load(const ImageCache& cache)
{
    try {
        auto json = JsonCoding::parse(FileIO::read(url(cache.root), 64 << 20));
        auto version = json.at("schemaVersion");
        if (!version.is_number_integer() || !json.at("records").is_object())
            return {};
        ImageCacheIndex index;
        // The version is kept as read and not compared with a known one, so a file with version 5
        // is saved again as version 5.
        index.schemaVersion = version.get<int64_t>();
        for (auto& [name, value] : json.at("records").items()) {
            CachedImageRecord record;
            if (value.contains("title") && !value["title"].is_null())
                record.title = value["title"].get<std::string>();
            if (value.contains("sourceURL") && !value["sourceURL"].is_null())
                record.sourceURL = value["sourceURL"].get<std::string>();
            // usedBy is required, unlike title and sourceURL. A record without it throws here, and
            // the whole index reads as empty, not just that record.
            for (auto& id : value.at("usedBy")) {
                auto parsed = UUID::parse(id.get<std::string>());
                // One malformed ID likewise discards the whole index.
                if (!parsed)
                    return {};
                record.usedBy.push_back(*parsed);
            }
            index.records[name] = std::move(record);
        }
        return index;
    } catch (const std::exception&) {
        return {};
    }
}

void ImageCacheIndex::save(const ImageCache& cache) const
{
    cache.createDirectory();
    Json records = Json::object();
    for (auto& [name, record] : this->records) {
        // usedBy is written even when empty, because load rejects a record without it. The
        // optional fields are left out instead of written as null.
        Json value = { { "usedBy", Json::array() } };
        if (record.title)
            value["title"] = *record.title;
        if (record.sourceURL)
            value["sourceURL"] = *record.sourceURL;
        for (auto& id : record.usedBy)
            value["usedBy"].push_back(id.text());
        records[name] = std::move(value);
    }
    Json document = { { "schemaVersion", schemaVersion }, { "records", std::move(records) } };
    FileIO::writeAtomically(url(cache.root), escapingSlashes(JsonCoding::pretty(document)));
}

void ImageCacheIndex::update(const ImageCache& cache, const std::function<bool(ImageCacheIndex&)>& change)
{
    // The mutex is not recursive, so the change callback must not call update itself. If it
    // answers false, its edits vanish with the local copy.
    std::lock_guard lock(indexWrites());
    auto index = load(cache);
    if (change(index))
        index.save(cache);
}

std::optional<CachedImageRecord> ImageCacheIndex::record(const fs::path& image) const
{
    // The file name alone is the key, so the folder of the given path plays no part.
    auto found = records.find(image.filename().string());
    return found == records.end() ? std::nullopt : std::optional(found->second);
}

void ImageCacheIndex::recordUse(const UUID& vm, const fs::path& image, const std::optional<std::string>& title,
    const std::optional<std::string>& sourceURL)
{
    // Creates the record on first use. A title or URL passed as nullopt leaves the stored one
    // alone, while a given one replaces it.
    auto& record = records[image.filename().string()];
    if (title)
        record.title = title;
    if (sourceURL)
        record.sourceURL = sourceURL;
    if (std::find(record.usedBy.begin(), record.usedBy.end(), vm) == record.usedBy.end())
        record.usedBy.push_back(vm);
}

void ImageCacheIndex::recordImageUse(const UUID& vm, const fs::path& image, const InstallSource& source)
{
    recordImageUse(vm, image, source, ImageCache::standard());
}

void ImageCacheIndex::recordImageUse(
    const UUID& vm, const fs::path& image, const InstallSource& source, const ImageCache& cache)
{
    // Records are keyed by bare file name, so without this test a file of the same name in another
    // folder would be credited to the cached image.
    if (image.parent_path().lexically_normal() != cache.root.lexically_normal())
        return;
    try {
        update(cache, [&](ImageCacheIndex& index) {
            index.recordUse(vm, image, source.title, source.remoteURL);
            return true;
        });
    } catch (const std::exception&) {
    }
}

bool ImageCacheIndex::prune(const std::set<std::string>& keep)
{
    auto before = records.size();
    std::erase_if(records, [&](const auto& entry) { return !keep.contains(entry.first); });
    // True means something was removed, which is the kind of answer update expects from its
    // callback.
    return records.size() < before;
}

std::vector<ImageReference> ImageCacheIndex::references(
    const fs::path& image, const ImageCache& cache, const std::vector<VMConfig>& configs) const
{
    // Only pointers are collected; they stay valid because configs outlives the call.
    std::vector<const VMConfig*> held;
    for (auto& config : configs)
        held.push_back(&config);
    return references(image, cache, held);
}

std::vector<ImageReference> ImageCacheIndex::references(
    const fs::path& image, const ImageCache& cache, const std::vector<const VMConfig*>& configs) const
{
    auto imagePath = resolvedEntry(image);
    std::vector<UUID> installed;
    if (auto stored = record(image))
        installed = stored->usedBy;
    std::vector<ImageReference> references;
    for (const auto* held : configs) {
        const auto& config = *held;
        // The checks run from the weakest kind to the strongest and each match overwrites the one
        // before. A VM that was installed from the image and also has it attached ends up as
        // attached, so the order of the checks matters.
        std::optional<ImageReference::Kind> kind;
        if (std::find(installed.begin(), installed.end(), config.id) != installed.end())
            kind = ImageReference::Kind::installedFrom;
        if (config.pendingInstall) {
            // A pending install matches through its local file or through the cache path that its
            // remote URL maps to, with no need for an index record.
            const auto& source = config.pendingInstall->source;
            if ((source.localPath && resolvedEntry(*source.localPath) == imagePath)
                || (source.remoteURL && resolvedEntry(cache.fileURL(*source.remoteURL)) == imagePath))
                kind = ImageReference::Kind::pendingInstall;
        }
        if (config.installerMedia && resolvedEntry(config.installerMedia->path) == imagePath)
            kind = ImageReference::Kind::attached;
        if (kind)
            references.push_back({ config.id, config.spec.name, *kind });
    }
    // This comparison puts "vm 2" before "VM 10". VMs whose names compare equal stay in the order
    // of the configs.
    std::stable_sort(references.begin(), references.end(),
        [](const auto& a, const auto& b) { return Text::localizedStandardCompare(a.vmName, b.vmName) < 0; });
    return references;
}

namespace ImageUsage {

    std::optional<std::string> usedByText(const std::vector<ImageReference>& references)
    {
        if (references.empty())
            return std::nullopt;
        if (references.size() == 1)
            return "Used by " + references[0].vmName;
        return "Used by " + std::to_string(references.size()) + " VMs";
    }

    std::string quotedNames(const std::vector<std::string>& names)
    {
        auto quoted = [&](size_t i) { return "\u201C" + names[i] + "\u201D"; };
        switch (names.size()) {
        case 0:
            return {};
        case 1:
            return quoted(0);
        case 2:
            return quoted(0) + " and " + quoted(1);
        case 3:
            return quoted(0) + ", " + quoted(1) + " and " + quoted(2);
        default:
            // From four names on, two are spelled out and the rest counted: five names give the
            // first two "and 3 more".
            return quoted(0) + ", " + quoted(1) + " and " + std::to_string(names.size() - 2) + " more";
        }
    }

    std::string deletionNote(const std::vector<ImageReference>& references)
    {
        if (references.empty())
            return "It can be downloaded again when you need it.";
        std::vector<std::string> names;
        // std::max relies on the enumerators being declared weakest first, so a new kind has to be
        // placed by its strength.
        auto strongest = ImageReference::Kind::installedFrom;
        for (auto& reference : references) {
            names.push_back(reference.vmName);
            strongest = std::max(strongest, reference.kind);
        }
        bool one = references.size() == 1;
        auto list = quotedNames(names);
        switch (strongest) {
        case ImageReference::Kind::attached:
            return "It's attached to " + list + " as an installer disc. The VM starts without it.";
        case ImageReference::Kind::pendingInstall:
            return list + (one ? " is" : " are")
                + " waiting to install from it, so it would have to be downloaded again.";
        case ImageReference::Kind::installedFrom:
            break;
        }
        return list + (one ? " was" : " were")
            + " installed from it. It's only needed to reinstall, and it can be downloaded again.";
    }

}

}
