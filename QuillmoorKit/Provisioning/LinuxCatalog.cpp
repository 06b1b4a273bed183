#include "QuillmoorKit/Provisioning/LinuxCatalog.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Provisioning/CatalogJson.h"
#include "QuillmoorKit/Provisioning/KitResource.h"
#include "QuillmoorKit/Provisioning/URLText.h"

#include <set>

namespace qm {

std::string_view toString(LinuxDistribution::Flavor flavor)
{
    return flavor == LinuxDistribution::Flavor::server ? "server" : "desktop";
}

template <> std::optional<LinuxDistribution::Flavor> fromString<LinuxDistribution::Flavor>(std::string_view text)
{
    if (text == "desktop")
        return LinuxDistribution::Flavor::desktop;
    if (text == "server")
        return LinuxDistribution::Flavor::server;
    return std::nullopt;
}

LinuxRelease LinuxRelease::fromJson(const Json& json)
{
    using namespace CatalogJson;
    return { string(json, "version"), string(json, "shortVersion"), enumeration<CPUArch>(json, "arch"),
        url(json, "isoURL"), url(json, "checksumURL"), string(json, "checksumAlgorithm"),
        JsonRead::optionalInteger(json, "sizeBytes") };
}

Json LinuxRelease::toJson() const
{
    Json json { { "version", version }, { "shortVersion", shortVersion }, { "arch", std::string(qm::toString(arch)) },
        { "isoURL", isoURL }, { "checksumURL", checksumURL }, { "checksumAlgorithm", checksumAlgorithm } };
    if (sizeBytes)
        json["sizeBytes"] = *sizeBytes;
    return json;
}

std::optional<LinuxRelease> LinuxDistribution::defaultRelease(std::optional<CPUArch> arch) const
{
    for (const auto& release : releases)
        if (!arch || release.arch == *arch)
            return release;
    return std::nullopt;
}

std::vector<LinuxRelease> LinuxDistribution::releasesFor(CPUArch arch) const
{
    std::vector<LinuxRelease> out;
    for (const auto& release : releases)
        if (release.arch == arch)
            out.push_back(release);
    return out;
}

std::string LinuxDistribution::title(const LinuxRelease& release) const
{
    if (edition == "Server")
        return name + " Server " + release.shortVersion;
    return name + " " + release.shortVersion;
}

InstallSource LinuxDistribution::installSource(const LinuxRelease& release) const
{
    InstallSource source;
    source.kind = InstallSource::Kind::linuxISO;
    source.title = name + " " + edition + " " + release.version;
    source.remoteURL = release.isoURL;
    source.checksumURL = release.checksumURL;
    source.checksumFileName = URLText::lastPathComponent(release.isoURL);
    source.expectedSizeBytes = release.sizeBytes;
    source.distributionID = id;
    return source;
}

VMSpec LinuxDistribution::recommendedSpec(CPUArch arch) const
{
    VMSpec spec;
    spec.name = name;
    spec.guest = GuestOS::linux;
    spec.arch = arch;
    spec.cpuCount = recommended.cpuCount;
    spec.memoryMB = recommended.memoryMB;
    spec.diskGB = recommended.diskGB;
    return spec;
}

LinuxDistribution LinuxDistribution::fromJson(const Json& json)
{
    using namespace CatalogJson;
    LinuxDistribution distribution;
    distribution.id = string(json, "id");
    distribution.name = string(json, "name");
    distribution.edition = string(json, "edition");
    distribution.flavor = enumeration<Flavor>(json, "flavor");
    distribution.summary = string(json, "summary");
    distribution.tint = string(json, "tint");
    distribution.monogram = string(json, "monogram");
    distribution.recommended = RecommendedHardware::fromJson(JsonRead::required(json, "recommended"));
    for (const auto& release : array(json, "releases"))
        distribution.releases.push_back(LinuxRelease::fromJson(release));
    return distribution;
}

Json LinuxDistribution::toJson() const
{
    Json json { { "id", id }, { "name", name }, { "edition", edition }, { "flavor", std::string(qm::toString(flavor)) },
        { "summary", summary }, { "tint", tint }, { "monogram", monogram }, { "recommended", recommended.toJson() },
        { "releases", Json::array() } };
    for (const auto& release : releases)
        json["releases"].push_back(release.toJson());
    return json;
}

LinuxCatalog LinuxCatalog::decode(std::string_view bytes)
{
    Json json = JsonCoding::parse(bytes);
    LinuxCatalog catalog;
    catalog.schemaVersion = CatalogJson::integer(json, "schemaVersion");
    for (const auto& distribution : CatalogJson::array(json, "distributions"))
        catalog.distributions.push_back(LinuxDistribution::fromJson(distribution));
    return catalog;
}

LinuxCatalog LinuxCatalog::loadBundled()
{
    return decode(KitResource::read("LinuxCatalog", "json"));
}

Json LinuxCatalog::toJson() const
{
    Json json { { "schemaVersion", schemaVersion }, { "distributions", Json::array() } };
    for (const auto& distribution : distributions)
        json["distributions"].push_back(distribution.toJson());
    return json;
}

const LinuxCatalog& LinuxCatalog::shared()
{
    static const LinuxCatalog catalog = [] {
        try {
            return loadBundled();
        } catch (const std::exception&) {
            return LinuxCatalog();
        }
    }();
    return catalog;
}

const LinuxDistribution* LinuxCatalog::distribution(std::string_view id) const
{
    for (const auto& distribution : distributions)
        if (distribution.id == id)
            return &distribution;
    return nullptr;
}

std::vector<std::string> LinuxCatalog::validate() const
{
    std::vector<std::string> problems;
    std::set<std::string> ids;
    for (const auto& distribution : distributions) {
        const std::string& id = distribution.id;
        if (!ids.insert(id).second)
            problems.push_back(id + ": duplicate id");
        if (distribution.releases.empty())
            problems.push_back(id + ": no releases");
        if (!distribution.tint.starts_with("#") || Text::graphemeCount(distribution.tint) != 7)
            problems.push_back(id + ": tint must be #RRGGBB");
        std::set<std::pair<std::string, CPUArch>> versions;
        for (const auto& release : distribution.releases) {
            std::string label = id + " " + release.version;
            if (!versions.insert({ release.version, release.arch }).second)
                problems.push_back(label + ": duplicate version");
            if (URLText::scheme(release.isoURL) != "https")
                problems.push_back(label + ": ISO URL is not https");
            if (URLText::scheme(release.checksumURL) != "https")
                problems.push_back(label + ": checksum URL is not https");
            if (Text::lowercased(URLText::pathExtension(release.isoURL)) != "iso")
                problems.push_back(label + ": not an .iso");
            if (release.checksumAlgorithm != "sha256")
                problems.push_back(label + ": only sha256 is supported");
            std::string file = Text::lowercased(URLText::lastPathComponent(release.isoURL));
            auto has = [&](std::string_view word) { return file.find(word) != std::string::npos; };
            if (release.arch == CPUArch::arm64 && !has("arm64") && !has("aarch64"))
                problems.push_back(label + ": ISO file name doesn't say arm64/aarch64");
            if (release.arch == CPUArch::x86_64 && !has("x86_64") && !has("amd64") && !has("x86-64"))
                problems.push_back(label + ": ISO file name doesn't say x86_64/amd64");
        }
    }
    return problems;
}

}
