#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Provisioning/CloudImageCatalog.h"
#include "QuillmoorKit/Provisioning/KitResource.h"
#include "QuillmoorKit/Provisioning/LinuxCatalog.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

Json releaseJson()
{
    return JsonCoding::parse(R"({"version": "24.04.1 LTS", "shortVersion": "24.04", "arch": "arm64",
        "isoURL": "https://example.org/ubuntu-24.04.1-live-server-arm64.iso",
        "checksumURL": "https://example.org/SHA256SUMS", "checksumAlgorithm": "sha256", "sizeBytes": 123})");
}

Json distributionJson()
{
    Json json = JsonCoding::parse(R"({"id": "ubuntu-server", "name": "Ubuntu", "edition": "Server", "flavor": "server",
        "summary": "s", "tint": "#E95420", "monogram": "U", "extra": [1, 2],
        "recommended": {"cpuCount": 2, "memoryMB": 2048, "diskGB": 32}})");
    json["releases"] = Json::array({ releaseJson() });
    return json;
}

std::string catalogText(const Json& distribution)
{
    return JsonCoding::compact(Json { { "schemaVersion", 1 }, { "distributions", Json::array({ distribution }) } });
}

}

TEST(LinuxCatalog, DecodesStrictly)
{
    auto catalog = LinuxCatalog::decode(catalogText(distributionJson()));
    ASSERT_EQ(catalog.distributions.size(), 1u);
    EXPECT_EQ(catalog.distributions[0].releases[0].sizeBytes, 123);
    EXPECT_EQ(LinuxCatalog::decode(JsonCoding::compact(catalog.toJson())), catalog);

    struct Case {
        std::string label;
        std::function<void(Json&)> change;
        bool loads;
    };
    const Case cases[] = {
        { "null size", [](Json& d) { d["releases"][0]["sizeBytes"] = nullptr; }, true },
        { "no size", [](Json& d) { d["releases"][0].erase("sizeBytes"); }, true },
        { "no releases", [](Json& d) { d["releases"] = Json::array(); }, true },
        { "no algorithm", [](Json& d) { d["releases"][0].erase("checksumAlgorithm"); }, false },
        { "unknown arch", [](Json& d) { d["releases"][0]["arch"] = "aarch64"; }, false },
        { "unknown flavor", [](Json& d) { d["flavor"] = "Desktop"; }, false },
        { "bad URL", [](Json& d) { d["releases"][0]["isoURL"] = "https://exa mple.org/x.iso"; }, false },
        { "number for text", [](Json& d) { d["name"] = 5; }, false },
        { "text for number", [](Json& d) { d["recommended"]["cpuCount"] = "2"; }, false },
        { "null required", [](Json& d) { d["tint"] = nullptr; }, false },
        { "size as text", [](Json& d) { d["releases"][0]["sizeBytes"] = "1"; }, false },
    };
    for (const auto& c : cases) {
        Json distribution = distributionJson();
        c.change(distribution);
        if (c.loads)
            EXPECT_NO_THROW(LinuxCatalog::decode(catalogText(distribution))) << c.label;
        else
            EXPECT_THROW(LinuxCatalog::decode(catalogText(distribution)), Error) << c.label;
    }
    EXPECT_THROW(LinuxCatalog::decode("{\"schemaVersion\": 1}"), Error);
    EXPECT_THROW(LinuxCatalog::decode("[]"), Error);
    auto empty = LinuxCatalog::decode(R"({"schemaVersion": 1, "distributions": []})");
    EXPECT_TRUE(empty.validate().empty());
    EXPECT_EQ(empty.distribution("ubuntu"), nullptr);
}

TEST(LinuxCatalog, TitlesSourcesAndSpecs)
{
    auto distribution = LinuxDistribution::fromJson(distributionJson());
    const auto& release = distribution.releases[0];
    EXPECT_EQ(distribution.title(release), "Ubuntu Server 24.04");
    distribution.edition = "server";
    EXPECT_EQ(distribution.title(release), "Ubuntu 24.04");
    distribution.edition = "";
    auto source = distribution.installSource(release);
    EXPECT_EQ(source.kind, InstallSource::Kind::linuxISO);
    EXPECT_EQ(source.title, "Ubuntu  24.04.1 LTS");
    EXPECT_EQ(source.checksumFileName, "ubuntu-24.04.1-live-server-arm64.iso");
    EXPECT_EQ(source.expectedSizeBytes, 123);
    EXPECT_EQ(source.distributionID, "ubuntu-server");
    auto spec = distribution.recommendedSpec(CPUArch::x86_64);
    EXPECT_EQ(spec, (VMSpec { "Ubuntu", GuestOS::linux, CPUArch::x86_64, 2, 2048, 32 }));
    EXPECT_EQ(LinuxDistribution().defaultRelease(), std::nullopt);
}

TEST(LinuxCatalog, ValidationMessagesInOrder)
{
    Json good = distributionJson();
    Json bad = distributionJson();
    bad["tint"] = "#abc";
    bad["releases"][0] = JsonCoding::parse(R"({"version": "1", "shortVersion": "1", "arch": "x86_64",
        "isoURL": "http://example.org/installer-arm64.ISO", "checksumURL": "ftp://example.org/SUMS",
        "checksumAlgorithm": "SHA256"})");
    bad["releases"].push_back(bad["releases"][0]);
    bad["releases"][1]["isoURL"] = "https://example.org/AArch64/Installer.iso";
    Json none = distributionJson();
    none["releases"] = Json::array();
    none["tint"] = "#GGGGGG";
    LinuxCatalog catalog;
    for (const auto& json : { good, bad, none })
        catalog.distributions.push_back(LinuxDistribution::fromJson(json));
    EXPECT_EQ(catalog.validate(),
        (std::vector<std::string> {
            "ubuntu-server: duplicate id",
            "ubuntu-server: tint must be #RRGGBB",
            "ubuntu-server 1: ISO URL is not https",
            "ubuntu-server 1: checksum URL is not https",
            "ubuntu-server 1: only sha256 is supported",
            "ubuntu-server 1: ISO file name doesn't say x86_64/amd64",
            "ubuntu-server 1: duplicate version",
            "ubuntu-server 1: checksum URL is not https",
            "ubuntu-server 1: only sha256 is supported",
            "ubuntu-server 1: ISO file name doesn't say x86_64/amd64",
            "ubuntu-server: duplicate id",
            "ubuntu-server: no releases",
        }));
}

TEST(LinuxCatalog, EntriesAreChosenByTheVMsArchitecture)
{
    Json json = distributionJson();
    Json intel = releaseJson();
    intel["arch"] = "x86_64";
    intel["isoURL"] = "https://example.org/ubuntu-24.04.1-live-server-amd64.iso";
    json["releases"].push_back(intel);
    auto distribution = LinuxDistribution::fromJson(json);
    EXPECT_EQ(distribution.defaultRelease(CPUArch::x86_64)->arch, CPUArch::x86_64);
    EXPECT_EQ(distribution.defaultRelease(CPUArch::arm64)->arch, CPUArch::arm64);
    EXPECT_EQ(distribution.releasesFor(CPUArch::x86_64).size(), 1u);
    LinuxCatalog catalog;
    catalog.distributions.push_back(distribution);
    // The same version for two architectures is no duplicate, and each file name fits its own.
    EXPECT_TRUE(catalog.validate().empty()) << catalog.validate().front();
}

TEST(LinuxCatalog, BundledCataloguesAreSoundForBothArchitectures)
{
    auto linux = LinuxCatalog::loadBundled();
    EXPECT_EQ(linux.validate(), std::vector<std::string>());
    EXPECT_EQ(&LinuxCatalog::shared(), &LinuxCatalog::shared());
    EXPECT_EQ(LinuxCatalog::shared(), linux);
    for (const auto& distribution : linux.distributions) {
        EXPECT_TRUE(distribution.defaultRelease(CPUArch::x86_64)) << distribution.id;
        EXPECT_TRUE(distribution.defaultRelease(CPUArch::arm64)) << distribution.id;
    }
    auto cloud = CloudImageCatalog::loadBundled();
    EXPECT_EQ(cloud.validate(), std::vector<std::string>());
    EXPECT_EQ(CloudImageCatalog::shared(), cloud);
    for (const auto& image : cloud.images) {
        EXPECT_TRUE(cloud.image(image.id, CPUArch::x86_64)) << image.id;
        EXPECT_TRUE(cloud.image(image.id, CPUArch::arm64)) << image.id;
        EXPECT_TRUE(linux.distribution(image.distributionID)) << image.distributionID;
    }
    EXPECT_EQ(cloud.availableRecipes(CPUArch::x86_64).size(), cloud.recipes->size());
}

TEST(LinuxCatalog, MissingResourceIsNoSuchFile)
{
    try {
        KitResource::locate("NoSuchCatalog", "json");
        FAIL();
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}
