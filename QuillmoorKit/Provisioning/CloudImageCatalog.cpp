/*
 * Decodes a JSON catalogue of Linux cloud images and recipes, writes it back, finds entries by id
 * and checks the content. Data enters through decode, which throws when a field has the wrong
 * shape; validate then judges the decoded values and returns messages instead of throwing. A
 * recipe holds just the id of its image, so its checks go through image(). Optional fields stay
 * unset in the structs, and the effective methods fill in defaults when asked.
 */
#include "QuillmoorKit/Provisioning/CloudImageCatalog.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/Provisioning/CatalogJson.h"
#include "QuillmoorKit/Provisioning/KitResource.h"
#include "QuillmoorKit/Provisioning/LinuxAccount.h"
#include "QuillmoorKit/Provisioning/URLText.h"

#include <algorithm>
#include <set>

namespace qm {

std::string_view toString(CloudPackageManager manager)
{
    switch (manager) {
    case CloudPackageManager::apt:
        return "apt";
    case CloudPackageManager::dnf:
        return "dnf";
    case CloudPackageManager::zypper:
        return "zypper";
    case CloudPackageManager::apk:
        return "apk";
    case CloudPackageManager::pacman:
        return "pacman";
    }
    return "apt";
}

std::string_view toString(CloudInitSystem system)
{
    return system == CloudInitSystem::openrc ? "openrc" : "systemd";
}

// Matches against toString, so both directions share one spelling; a new enumerator must join this
// list too, or its text gives nullopt. Case counts: "APT" finds nothing.
template <> std::optional<CloudPackageManager> fromString<CloudPackageManager>(std::string_view text)
{
    for (auto manager : { CloudPackageManager::apt, CloudPackageManager::dnf, CloudPackageManager::zypper,
             CloudPackageManager::apk, CloudPackageManager::pacman })
        if (toString(manager) == text)
            return manager;
    return std::nullopt;
}

template <> std::optional<CloudInitSystem> fromString<CloudInitSystem>(std::string_view text)
{
    if (text == "systemd")
        return CloudInitSystem::systemd;
    if (text == "openrc")
        return CloudInitSystem::openrc;
    return std::nullopt;
}

static bool isWhiteSpaceOrNewline(char32_t c)
{
    // Unicode's White_Space code points; std::isspace would depend on the locale and see single
    // bytes only. U+200B, the zero-width space, isn't one of them, so the range ends at U+200A.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool CloudPackageManagers::isValidPackageName(std::string_view name, CloudPackageManager manager)
{
    auto scalars = UnicodeText::scalars(name);
    // The order matters: front() and back() may be used only once the name is known to be
    // non-empty and its decoding to have succeeded.
    if (name.empty() || !scalars || name.find(' ') != std::string_view::npos || isWhiteSpaceOrNewline(scalars->front())
        || isWhiteSpaceOrNewline(scalars->back()))
        return false;
    // From here each prefix decides the answer at once: "@xfce" passes for dnf alone, and a bare
    // "@" fails there too because it names no group.
    if (name.starts_with("@"))
        return manager == CloudPackageManager::dnf && name.size() > 1;
    if (name.starts_with("task-"))
        return manager == CloudPackageManager::apt;
    if (name.starts_with("patterns-") || name.starts_with("pattern:"))
        return manager == CloudPackageManager::zypper;
    return true;
}

// A stated manager wins. Without one, "wheel" means dnf and every other group apt, so an image
// that uses zypper, apk or pacman has to state it, or validate judges its packages as dnf or apt
// names.
CloudPackageManager CloudImage::effectivePackageManager() const
{
    if (packageManager)
        return *packageManager;
    return adminGroup == "wheel" ? CloudPackageManager::dnf : CloudPackageManager::apt;
}

CloudInitSystem CloudImage::effectiveInitSystem() const
{
    return initSystem.value_or(CloudInitSystem::systemd);
}

std::string CloudImage::effectiveLoginShell() const
{
    return loginShell.value_or("/bin/bash");
}

std::string CloudImage::title() const
{
    return name + " " + shortVersion;
}

VMSpec CloudImage::hardwareSuggestion(CPUArch forArch, bool desktop) const
{
    VMSpec spec;
    spec.name = title();
    spec.guest = GuestOS::linux;
    spec.arch = forArch;
    spec.cpuCount = recommended.cpuCount;
    // desktopMemoryMB is a floor, not an addition: 2048 recommended and 4096 for a desktop give
    // 4096, while 0 leaves the recommended 2048.
    spec.memoryMB = desktop ? std::max(recommended.memoryMB, desktopMemoryMB) : recommended.memoryMB;
    spec.diskGB = recommended.diskGB;
    return spec;
}

InstallSource CloudImage::installSource() const
{
    InstallSource source;
    source.kind = InstallSource::Kind::linuxCloudImage;
    source.title = name + " " + version;
    source.remoteURL = imageURL;
    source.checksumURL = checksumURL;
    source.checksumFileName = URLText::lastPathComponent(imageURL);
    source.expectedSizeBytes = sizeBytes;
    source.distributionID = distributionID;
    return source;
}

// A missing adminGroup, a relative URL or a number in a package list throws, and the half-filled
// image is dropped with it. In the optional packageManager, null counts as absent but an unknown
// word throws, so a misspelt manager can't pass for the default.
CloudImage CloudImage::fromJson(const Json& json)
{
    using namespace CatalogJson;
    CloudImage image;
    image.id = string(json, "id");
    image.distributionID = string(json, "distributionID");
    image.name = string(json, "name");
    image.version = string(json, "version");
    image.shortVersion = string(json, "shortVersion");
    image.summary = string(json, "summary");
    image.imageURL = absoluteURL(json, "imageURL");
    image.checksumURL = absoluteURL(json, "checksumURL");
    image.sizeBytes = JsonRead::optionalInteger(json, "sizeBytes");
    image.recommended = RecommendedHardware::fromJson(JsonRead::required(json, "recommended"));
    image.adminGroup = string(json, "adminGroup");
    image.guestPackages = strings(json, "guestPackages");
    image.desktopPackages = strings(json, "desktopPackages");
    image.desktopMemoryMB = integer(json, "desktopMemoryMB");
    image.writesNetworkConfig = boolean(json, "writesNetworkConfig");
    image.packageManager = optionalEnumeration<CloudPackageManager>(json, "packageManager");
    image.initSystem = optionalEnumeration<CloudInitSystem>(json, "initSystem");
    image.loginShell = JsonRead::optionalString(json, "loginShell");
    image.displayManager = JsonRead::optionalString(json, "displayManager");
    image.arch = optionalEnumeration<CPUArch>(json, "arch").value_or(CPUArch::arm64);
    return image;
}

Json CloudImage::toJson() const
{
    Json json { { "id", id }, { "distributionID", distributionID }, { "name", name }, { "version", version },
        { "shortVersion", shortVersion }, { "summary", summary }, { "imageURL", imageURL },
        { "checksumURL", checksumURL }, { "recommended", recommended.toJson() }, { "adminGroup", adminGroup },
        { "guestPackages", guestPackages }, { "desktopPackages", desktopPackages },
        { "desktopMemoryMB", desktopMemoryMB }, { "writesNetworkConfig", writesNetworkConfig },
        { "arch", std::string(toString(arch)) } };
    // Unset optionals are left out, not written with their effective defaults, so reading the
    // result again gives an equal image.
    if (sizeBytes)
        json["sizeBytes"] = *sizeBytes;
    if (packageManager)
        json["packageManager"] = std::string(toString(*packageManager));
    if (initSystem)
        json["initSystem"] = std::string(toString(*initSystem));
    if (loginShell)
        json["loginShell"] = *loginShell;
    if (displayManager)
        json["displayManager"] = *displayManager;
    return json;
}

// The recipe's desktop flag goes into the image's suggestion first, so the desktop memory floor
// already counts when the sizes are compared below and the larger of each is kept.
VMSpec CloudRecipe::hardwareSuggestion(const CloudImage& image, CPUArch arch) const
{
    VMSpec spec = image.hardwareSuggestion(arch, desktop);
    spec.name = name;
    spec.cpuCount = std::max(spec.cpuCount, recommended.cpuCount);
    spec.memoryMB = std::max(spec.memoryMB, recommended.memoryMB);
    spec.diskGB = std::max(spec.diskGB, recommended.diskGB);
    return spec;
}

CloudRecipe CloudRecipe::fromJson(const Json& json)
{
    using namespace CatalogJson;
    CloudRecipe recipe;
    recipe.id = string(json, "id");
    recipe.imageID = string(json, "imageID");
    recipe.name = string(json, "name");
    recipe.summary = string(json, "summary");
    recipe.symbol = string(json, "symbol");
    recipe.packages = strings(json, "packages");
    recipe.desktop = boolean(json, "desktop");
    recipe.userGroups = optionalStrings(json, "userGroups");
    recipe.recommended = RecommendedHardware::fromJson(JsonRead::required(json, "recommended"));
    return recipe;
}

Json CloudRecipe::toJson() const
{
    Json json { { "id", id }, { "imageID", imageID }, { "name", name }, { "summary", summary }, { "symbol", symbol },
        { "packages", packages }, { "desktop", desktop }, { "recommended", recommended.toJson() } };
    if (userGroups)
        json["userGroups"] = *userGroups;
    return json;
}

CloudImageCatalog CloudImageCatalog::decode(std::string_view bytes)
{
    Json json = JsonCoding::parse(bytes);
    CloudImageCatalog catalog;
    catalog.schemaVersion = CatalogJson::integer(json, "schemaVersion");
    for (const auto& image : CatalogJson::array(json, "images"))
        catalog.images.push_back(CloudImage::fromJson(image));
    // A missing key and null both leave recipes unset; an empty array gives a present, empty list,
    // because emplace runs before the loop.
    if (const Json* recipes = JsonRead::member(json, "recipes"); recipes && !recipes->is_null()) {
        catalog.recipes.emplace();
        for (const auto& recipe : CatalogJson::array(json, "recipes"))
            catalog.recipes->push_back(CloudRecipe::fromJson(recipe));
    }
    return catalog;
}

CloudImageCatalog CloudImageCatalog::loadBundled()
{
    return decode(KitResource::read("CloudImages", "json"));
}

const CloudImageCatalog& CloudImageCatalog::shared()
{
    // A function-local static is initialised once even when threads race for it. The catch sits
    // inside the initialiser: an exception leaving it would make the next call load again, whereas
    // now the empty catalogue stays for good.
    static const CloudImageCatalog catalog = [] {
        try {
            return loadBundled();
        } catch (const std::exception&) {
            return CloudImageCatalog();
        }
    }();
    return catalog;
}

Json CloudImageCatalog::toJson() const
{
    Json json { { "schemaVersion", schemaVersion }, { "images", Json::array() } };
    for (const auto& image : images)
        json["images"].push_back(image.toJson());
    if (recipes) {
        json["recipes"] = Json::array();
        for (const auto& recipe : *recipes)
            json["recipes"].push_back(recipe.toJson());
    }
    return json;
}

// The pointer leads into images, so it lasts only until that vector is changed or the catalogue
// goes away. Without arch, the first entry of the id wins whatever its processor.
const CloudImage* CloudImageCatalog::image(std::string_view id, std::optional<CPUArch> arch) const
{
    for (const auto& image : images)
        if (image.id == id && (!arch || image.arch == *arch))
            return &image;
    return nullptr;
}

const CloudRecipe* CloudImageCatalog::recipe(std::string_view id) const
{
    if (!recipes)
        return nullptr;
    for (const auto& recipe : *recipes)
        if (recipe.id == id)
            return &recipe;
    return nullptr;
}

// Returns copies in catalogue order, so the result may outlive the catalogue. A recipe whose image
// exists only for arm64 is left out when x86_64 is asked for.
std::vector<CloudRecipe> CloudImageCatalog::availableRecipes(std::optional<CPUArch> arch) const
{
    std::vector<CloudRecipe> out;
    if (recipes)
        for (const auto& recipe : *recipes)
            if (image(recipe.imageID, arch))
                out.push_back(recipe);
    return out;
}

static bool isAcceptableGroup(const std::string& group)
{
    // Reserved names are refused for a person's account but are proper groups, so they are let in
    // here; a name such as "Docker" fails both tests.
    return !LinuxAccount::userNameProblem(group) || LinuxAccount::reservedNames().contains(group);
}

// Whether a download's file name says the architecture it is for.
static bool fileNameSaysArch(const std::string& url, CPUArch arch)
{
    // Lower-casing lets "IMAGE-AARCH64.qcow2" count as arm64. Only the last path component is
    // searched, so a directory called arm64 proves nothing about the file.
    std::string name = Text::lowercased(URLText::lastPathComponent(url));
    auto has = [&](std::string_view word) { return name.find(word) != std::string::npos; };
    return arch == CPUArch::arm64 ? has("arm64") || has("aarch64") : has("x86_64") || has("amd64") || has("x86-64");
}

// Gathers every problem instead of stopping at the first: images in catalogue order, then recipes.
// A test compares the exact list, so moving a check changes the expected result.
std::vector<std::string> CloudImageCatalog::validate() const
{
    std::vector<std::string> problems;
    std::set<std::pair<std::string, CPUArch>> seen;
    for (const auto& image : images) {
        const std::string& id = image.id;
        // The key is id and processor together, so one id may appear for arm64 and for x86_64, but
        // not twice for either.
        if (!seen.insert({ id, image.arch }).second)
            problems.push_back(id + ": duplicate id");
        if (URLText::scheme(image.imageURL) != "https")
            problems.push_back(id + ": image URL is not https");
        if (URLText::scheme(image.checksumURL) != "https")
            problems.push_back(id + ": checksum URL is not https");
        if (!fileNameSaysArch(image.imageURL, image.arch))
            problems.push_back(id + ": not " + std::string(toString(image.arch)));
        if (!isAcceptableGroup(image.adminGroup))
            problems.push_back(id + ": bad admin group");
        if (image.desktopPackages.empty())
            problems.push_back(id + ": no desktop packages");
        auto manager = image.effectivePackageManager();
        for (const auto* list : { &image.guestPackages, &image.desktopPackages })
            for (const auto& name : *list)
                if (!CloudPackageManagers::isValidPackageName(name, manager))
                    problems.push_back(
                        id + ": " + name + " isn't a " + std::string(toString(manager)) + " package name");
        // The seed starts an OpenRC desktop by this service name, whereas under systemd it uses
        // the display-manager.service unit and needs no name.
        if (image.effectiveInitSystem() == CloudInitSystem::openrc && !image.displayManager)
            problems.push_back(id + ": OpenRC images need a displayManager for the desktop");
    }
    auto recipeProblems = validateRecipes();
    problems.insert(problems.end(), recipeProblems.begin(), recipeProblems.end());
    return problems;
}

std::vector<std::string> CloudImageCatalog::validateRecipes() const
{
    std::vector<std::string> problems;
    if (!recipes)
        return problems;
    // Image ids go in first, so recipes share one set of ids with images: a recipe called "fedora"
    // is a duplicate where an image has that id.
    std::set<std::string> seen;
    for (const auto& image : images)
        seen.insert(image.id);
    for (const auto& recipe : *recipes) {
        const std::string& id = recipe.id;
        if (!seen.insert(id).second)
            problems.push_back(id + ": duplicate id");
        // No processor is given, so where an id exists for several, the first entry's package
        // manager judges the recipe's names.
        const CloudImage* base = image(recipe.imageID);
        if (!base) {
            problems.push_back(id + ": unknown image " + recipe.imageID);
            // Without an image there is no package manager to judge the names by, so the remaining
            // checks are skipped too.
            continue;
        }
        if (recipe.packages.empty())
            problems.push_back(id + ": no packages");
        auto manager = base->effectivePackageManager();
        for (const auto& name : recipe.packages)
            if (!CloudPackageManagers::isValidPackageName(name, manager))
                problems.push_back(id + ": " + name + " isn't a " + std::string(toString(manager)) + " package name");
        // value_or returns a temporary vector, which the range-for keeps alive until the loop
        // ends; for an unset list it is empty and the loop doesn't run.
        for (const auto& group : recipe.userGroups.value_or(std::vector<std::string>()))
            if (!isAcceptableGroup(group))
                problems.push_back(id + ": bad group " + group);
    }
    return problems;
}

}
