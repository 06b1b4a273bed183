/*
 * Tests the catalogue from decoding to validation, and the use of its recipes in cloud-init
 * settings. The tests that need a catalogue take the JSON fixtures, change the fields they are
 * about and send them through catalogOf, so the real decoder runs on text. The unchanged image and
 * recipe are valid together, the recipe naming the image's id; the validation tests rely on this,
 * as a problem in either would add messages.
 */
#include "QuillmoorKit/Provisioning/CloudImageCatalog.h"
#include "QuillmoorKit/Provisioning/CloudInitSettings.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// Leaves out packageManager, initSystem, loginShell and arch so that the defaults are under test:
// "wheel" gives dnf, which makes the "@" package valid, and aarch64 in the URL fits the default
// arm64.
Json imageJson()
{
    return JsonCoding::parse(R"({"id": "fedora", "distributionID": "fedora-server", "name": "Fedora",
        "version": "42-1.1", "shortVersion": "42", "summary": "s",
        "imageURL": "https://example.org/Fedora-Cloud-Base-Generic-42-1.1.aarch64.qcow2",
        "checksumURL": "https://example.org/CHECKSUM", "sizeBytes": 500,
        "recommended": {"cpuCount": 2, "memoryMB": 2048, "diskGB": 20}, "adminGroup": "wheel",
        "guestPackages": ["vim"], "desktopPackages": ["@xfce-desktop-environment"], "desktopMemoryMB": 4096,
        "writesNetworkConfig": true})");
}

// The sizes lie on both sides of the image's: more CPUs and disk, less memory, so a suggestion
// that took one side's numbers whole would fail.
Json recipeJson()
{
    return JsonCoding::parse(R"({"id": "dev", "imageID": "fedora", "name": "Dev Box", "summary": "s",
        "symbol": "hammer", "packages": ["gcc"], "desktop": false, "userGroups": ["wheel", "docker"],
        "recommended": {"cpuCount": 4, "memoryMB": 1024, "diskGB": 40}})");
}

CloudImageCatalog catalogOf(const std::vector<Json>& images, std::optional<std::vector<Json>> recipes = {})
{
    Json json { { "schemaVersion", 1 }, { "images", images } };
    // Without recipes the key is missing altogether, which decodes to an unset list, not an empty
    // one.
    if (recipes)
        json["recipes"] = *recipes;
    return CloudImageCatalog::decode(JsonCoding::compact(json));
}

}

TEST(CloudImageCatalog, DecodesAndDerivesValues)
{
    auto catalog = catalogOf({ imageJson() });
    EXPECT_FALSE(catalog.recipes);
    EXPECT_EQ(catalog.recipe("dev"), nullptr);
    EXPECT_TRUE(catalog.availableRecipes().empty());
    const CloudImage& image = catalog.images[0];
    EXPECT_EQ(image.effectivePackageManager(), CloudPackageManager::dnf);
    EXPECT_EQ(image.effectiveInitSystem(), CloudInitSystem::systemd);
    EXPECT_EQ(image.effectiveLoginShell(), "/bin/bash");
    EXPECT_EQ(image.title(), "Fedora 42");
    auto source = image.installSource();
    EXPECT_EQ(source.title, "Fedora 42-1.1");
    EXPECT_EQ(source.kind, InstallSource::Kind::linuxCloudImage);
    EXPECT_EQ(source.checksumFileName, "Fedora-Cloud-Base-Generic-42-1.1.aarch64.qcow2");
    EXPECT_EQ(image.hardwareSuggestion(CPUArch::arm64, false).memoryMB, 2048);
    EXPECT_EQ(image.hardwareSuggestion(CPUArch::arm64, true).memoryMB, 4096);
    EXPECT_EQ(catalogOf({ imageJson() }, std::vector<Json> {}), catalogOf({ imageJson() }, std::vector<Json> {}));
    // The input has no arch, but the output states arm64; both decode to the same value, so the
    // catalogues are equal.
    EXPECT_EQ(CloudImageCatalog::decode(JsonCoding::compact(catalog.toJson())), catalog);

    // One change per case, each to an image that decodes otherwise, so a throw can come only from
    // that field.
    const std::pair<std::string, std::function<void(Json&)>> failures[] = {
        { "unknown manager", [](Json& i) { i["packageManager"] = "yum"; } },
        { "manager in capitals", [](Json& i) { i["packageManager"] = "APT"; } },
        { "unknown init", [](Json& i) { i["initSystem"] = "sysv"; } },
        { "missing group", [](Json& i) { i.erase("adminGroup"); } },
        { "relative URL", [](Json& i) { i["imageURL"] = "images/x.qcow2"; } },
        { "package not text", [](Json& i) { i["guestPackages"] = Json::array({ 1 }); } },
        { "flag as number", [](Json& i) { i["writesNetworkConfig"] = 1; } },
    };
    for (const auto& [label, change] : failures) {
        Json json = imageJson();
        change(json);
        EXPECT_THROW(catalogOf({ json }), Error) << label;
    }
    Json nulls = imageJson();
    // Null in an optional field counts as absent and must not be taken for a wrong type.
    nulls["packageManager"] = nullptr;
    nulls["loginShell"] = nullptr;
    EXPECT_NO_THROW(catalogOf({ nulls }));
}

TEST(CloudImageCatalog, PackageNameRules)
{
    using M = CloudPackageManager;
    // The special prefixes appear with a manager that takes them and, for "@", "task-" and
    // "pattern:", also with one that doesn't.
    const std::tuple<std::string, M, bool> cases[] = {
        { "vim", M::apk, true },
        { "", M::apt, false },
        { "vim ", M::apt, false },
        { "\tvim", M::apt, false },
        { "two words", M::apt, false },
        { "@xfce", M::dnf, true },
        { "@", M::dnf, false },
        { "@xfce", M::apt, false },
        { "task-xfce-desktop", M::apt, true },
        { "task-xfce-desktop", M::dnf, false },
        { "patterns-xfce", M::zypper, true },
        { "pattern:xfce", M::zypper, true },
        { "pattern:xfce", M::pacman, false },
    };
    for (const auto& [name, manager, valid] : cases)
        EXPECT_EQ(CloudPackageManagers::isValidPackageName(name, manager), valid) << name;
    EXPECT_EQ(fromString<CloudPackageManager>("zypper"), M::zypper);
    EXPECT_EQ(fromString<CloudInitSystem>("OpenRC"), std::nullopt);
}

TEST(CloudImageCatalog, ValidationMessagesInOrder)
{
    Json bad = imageJson();
    // Lower-cased, the name says amd64 but neither arm64 nor aarch64, and the image has the
    // default arm64, so it is reported as "not arm64".
    bad["imageURL"] = "http://example.org/cloud-AMD64.img";
    bad["checksumURL"] = "http://example.org/SUMS";
    bad["adminGroup"] = "Admins";
    bad["desktopPackages"] = Json::array();
    // "Admins" isn't "wheel", so the names are apt names: a task passes, a lone "@" doesn't.
    bad["guestPackages"] = Json::array({ "task-x", "@" });
    bad["initSystem"] = "openrc";
    Json capitals = imageJson();
    capitals["id"] = "caps";
    capitals["imageURL"] = "https://example.org/IMAGE-AARCH64.qcow2";
    // "sudo" makes the names apt names, so both "@core" and the fixture's own
    // "@xfce-desktop-environment" are refused.
    capitals["adminGroup"] = "sudo";
    capitals["guestPackages"] = Json::array({ "@core" });
    Json unknown = recipeJson();
    unknown["id"] = "lost";
    unknown["imageID"] = "nope";
    // Never reported: the checks of a recipe end at its unknown image.
    unknown["packages"] = Json::array({ "bad name" });
    Json reused = recipeJson();
    // Clashes with an image, not with another recipe, since both kinds share one set of ids.
    reused["id"] = "fedora";
    reused["packages"] = Json::array();
    reused["userGroups"] = Json::array({ "sudo", "Docker" });
    auto catalog = catalogOf({ imageJson(), bad, capitals }, std::vector<Json> { recipeJson(), unknown, reused });
    EXPECT_EQ(catalog.validate(),
        (std::vector<std::string> {
            "fedora: duplicate id",
            "fedora: image URL is not https",
            "fedora: checksum URL is not https",
            "fedora: not arm64",
            "fedora: bad admin group",
            "fedora: no desktop packages",
            "fedora: @ isn't a apt package name",
            "fedora: OpenRC images need a displayManager for the desktop",
            "caps: @core isn't a apt package name",
            "caps: @xfce-desktop-environment isn't a apt package name",
            "lost: unknown image nope",
            "fedora: duplicate id",
            "fedora: no packages",
            "fedora: bad group Docker",
        }));
}

TEST(CloudImageCatalog, ImagesAreChosenByArchitecture)
{
    Json intel = imageJson();
    intel["arch"] = "x86_64";
    intel["imageURL"] = "https://example.org/Fedora-Cloud-Base-Generic-42-1.1.x86_64.qcow2";
    auto catalog = catalogOf({ imageJson(), intel }, std::vector<Json> { recipeJson() });
    // front() isn't evaluated on an empty list: gtest builds the streamed message only when the
    // expectation fails.
    EXPECT_TRUE(catalog.validate().empty()) << catalog.validate().front();
    EXPECT_EQ(catalog.image("fedora", CPUArch::x86_64)->imageURL, intel["imageURL"]);
    EXPECT_EQ(catalog.image("fedora", CPUArch::arm64)->arch, CPUArch::arm64);
    EXPECT_EQ(catalog.availableRecipes(CPUArch::x86_64).size(), 1u);
    // toJson has written arch as arm64, so the lookup below asks for a processor the catalogue
    // doesn't hold.
    Json armOnly = catalogOf({ imageJson() }).toJson();
    EXPECT_EQ(CloudImageCatalog::decode(JsonCoding::compact(armOnly)).image("fedora", CPUArch::x86_64), nullptr);
}

TEST(CloudImageCatalog, RecipesRaiseHardwareAndApplyOnce)
{
    auto catalog = catalogOf({ imageJson() }, std::vector<Json> { recipeJson() });
    const CloudRecipe& recipe = *catalog.recipe("dev");
    auto spec = recipe.hardwareSuggestion(catalog.images[0], CPUArch::arm64);
    // Each size is the larger of the two: CPUs of 2 and 4, memory of 2048 and 1024, disk of 20 and
    // 40.
    EXPECT_EQ(spec, (VMSpec { "Dev Box", GuestOS::linux, CPUArch::arm64, 4, 2048, 40 }));

    auto settings = CloudInitSettings::make(
        catalog.images[0], UUID::random(), "Dev", "dev", "", std::nullopt, {}, std::nullopt, false, false);
    // The sixth argument is unset here; with "h" in its place, as in the last check, this problem
    // doesn't appear.
    EXPECT_EQ(settings.problems(), std::vector<std::string> { "Add a password so you can log in." });
    EXPECT_EQ(settings.packageManager, CloudPackageManager::dnf);
    CloudRecipes::apply(recipe, settings);
    // The second call must change nothing: the lists below hold each package and group once.
    CloudRecipes::apply(recipe, settings);
    EXPECT_EQ(settings.packages, (std::vector<std::string> { "vim", "gcc" }));
    EXPECT_EQ(settings.extraGroups, (std::vector<std::string> { "wheel", "docker" }));
    EXPECT_FALSE(settings.installDesktop);

    CloudRecipe desktop = recipe;
    desktop.desktop = true;
    desktop.packages = { "@kde-desktop-environment" };
    CloudRecipes::apply(desktop, settings);
    EXPECT_TRUE(settings.installDesktop);
    // A desktop recipe's packages replace the image's desktop list; they aren't added to it.
    EXPECT_EQ(settings.desktopPackages, desktop.packages);
    EXPECT_EQ(
        CloudInitSettings::make(catalog.images[0], UUID::random(), "x", "Bad", "", "h", {}, std::nullopt, false, false)
            .problems(),
        std::vector<std::string> { "Start with a lower-case letter." });
}
