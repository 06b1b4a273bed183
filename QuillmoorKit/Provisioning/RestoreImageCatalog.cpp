#include "QuillmoorKit/Provisioning/RestoreImageCatalog.h"

#include "QuillmoorKit/Provisioning/CatalogJson.h"
#include "QuillmoorKit/Provisioning/KitResource.h"
#include "QuillmoorKit/Provisioning/URLText.h"

#include <algorithm>
#include <map>
#include <set>

namespace qm {

std::string RestoreImage::title() const
{
    return "macOS " + version.description();
}

std::optional<std::string> RestoreImage::marketingName() const
{
    static const std::map<int64_t, std::string> names { { 12, "Monterey" }, { 13, "Ventura" }, { 14, "Sonoma" },
        { 15, "Sequoia" }, { 26, "Tahoe" } };
    auto found = names.find(version.major());
    return found == names.end() ? std::nullopt : std::optional(found->second);
}

void RestoreImage::sortNewestFirst(std::vector<RestoreImage>& images)
{
    std::stable_sort(images.begin(), images.end(), [](const RestoreImage& x, const RestoreImage& y) {
        if (OSVersion::lessThan(y.version, x.version))
            return true;
        if (OSVersion::lessThan(x.version, y.version))
            return false;
        return x.build > y.build;
    });
}

RestoreImage RestoreImage::fromJson(const Json& json)
{
    RestoreImage image;
    image.version = OSVersion::decode(JsonRead::required(json, "version"));
    image.build = CatalogJson::string(json, "build");
    image.url = CatalogJson::url(json, "url");
    image.sizeBytes = JsonRead::optionalInteger(json, "sizeBytes");
    image.releaseDate = JsonRead::optionalString(json, "releaseDate");
    return image;
}

Json RestoreImage::toJson() const
{
    Json json { { "version", version.description() }, { "build", build }, { "url", url } };
    if (sizeBytes)
        json["sizeBytes"] = *sizeBytes;
    if (releaseDate)
        json["releaseDate"] = *releaseDate;
    return json;
}

RestoreImageCompatibility compatibility(const RestoreImage& image, const OSVersion& hostVersion)
{
    return OSVersion::isNewerMajor(image.version, hostVersion) ? RestoreImageCompatibility::needsNewerHost
                                                               : RestoreImageCompatibility::supported;
}

RestoreImageCatalog RestoreImageCatalog::decode(std::string_view bytes)
{
    Json json = JsonCoding::parse(bytes);
    RestoreImageCatalog catalog;
    catalog.schemaVersion = CatalogJson::integer(json, "schemaVersion");
    for (const auto& image : CatalogJson::array(json, "images"))
        catalog.images.push_back(RestoreImage::fromJson(image));
    return catalog;
}

RestoreImageCatalog RestoreImageCatalog::loadBundled()
{
    return decode(KitResource::read("RestoreImages", "json"));
}

Json RestoreImageCatalog::toJson() const
{
    Json json { { "schemaVersion", schemaVersion }, { "images", Json::array() } };
    for (const auto& image : images)
        json["images"].push_back(image.toJson());
    return json;
}

std::vector<RestoreImage> RestoreImageCatalog::merged(
    const std::vector<RestoreImage>& feed, const std::vector<RestoreImage>& builtIn)
{
    std::map<std::string, RestoreImage> byBuild;
    for (const auto& image : builtIn)
        byBuild[image.build] = image;
    for (auto image : feed) {
        if (auto known = byBuild.find(image.build); known != byBuild.end()) {
            if (!image.sizeBytes)
                image.sizeBytes = known->second.sizeBytes;
            if (!image.releaseDate)
                image.releaseDate = known->second.releaseDate;
        }
        byBuild[image.build] = image;
    }
    std::vector<RestoreImage> out;
    for (auto& [build, image] : byBuild)
        out.push_back(std::move(image));
    RestoreImage::sortNewestFirst(out);
    return out;
}

std::vector<RestoreImage> RestoreImageCatalog::latestPerMajor(std::vector<RestoreImage> images)
{
    RestoreImage::sortNewestFirst(images);
    std::set<int64_t> majors;
    std::vector<RestoreImage> out;
    for (auto& image : images)
        if (majors.insert(image.version.major()).second)
            out.push_back(std::move(image));
    return out;
}

namespace AppleRestoreFeed {

    std::string feedURL(std::string_view host)
    {
        return "https://" + std::string(host) + std::string(path);
    }

    namespace {

        // The feed is a few hundred kilobytes; this keeps a hostile answer from costing much.
        constexpr size_t maximumFeedBytes = 64 << 20;

        std::optional<std::string> stringEntry(const PropertyList& dictionary, std::string_view key)
        {
            const PropertyList* value = dictionary.value(key);
            if (!value || value->type != PropertyList::Type::string)
                return std::nullopt;
            return value->text;
        }

        std::optional<RestoreImage> restoreImage(const PropertyList& restore)
        {
            auto url = stringEntry(restore, "FirmwareURL");
            auto version = stringEntry(restore, "ProductVersion");
            auto build = stringEntry(restore, "BuildVersion");
            if (!url || !URLText::parses(*url) || URLText::scheme(*url) != "https" || !version || !build)
                return std::nullopt;
            auto parsed = OSVersion::parse(*version);
            if (!parsed)
                return std::nullopt;
            return RestoreImage { *parsed, *build, *url, std::nullopt, std::nullopt };
        }

        void collect(const PropertyList& node, bool inside, std::map<std::string, RestoreImage>& found)
        {
            if (node.type == PropertyList::Type::dictionary) {
                if (inside) {
                    const PropertyList* restore = node.value("Restore");
                    if (restore && restore->type == PropertyList::Type::dictionary)
                        if (auto image = restoreImage(*restore))
                            found[image->build] = *image;
                }
                for (size_t k = 0; k < node.keys.size(); ++k)
                    collect(node.values[k], inside || node.keys[k].starts_with("VirtualMac"), found);
            } else if (node.type == PropertyList::Type::array) {
                for (const auto& element : node.elements)
                    collect(element, inside, found);
            }
        }

    }

    std::vector<RestoreImage> parse(std::string_view body)
    {
        if (body.size() > maximumFeedBytes)
            throw PropertyListError("The restore-image feed is too large.");
        PropertyList root = PropertyList::parse(body);
        std::map<std::string, RestoreImage> found;
        collect(root, false, found);
        std::vector<RestoreImage> images;
        for (auto& [build, image] : found)
            images.push_back(std::move(image));
        RestoreImage::sortNewestFirst(images);
        return images;
    }

}

}
