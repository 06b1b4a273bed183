#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Configuration/VMConfigError.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

const char* minimal = R"({"name": "W", "guest": "windows", "arch": "x86_64", "cpuCount": 4, "memoryMB": 8192})";

QEMUMachineConfig loadText(const TemporaryFolder& folder, const std::string& text)
{
    FileIO::writeAtomically(folder.path() / "QEMU.json", text);
    return QEMUMachineConfig::load(folder.path());
}

}

TEST(QEMUMachineConfig, MinimalDocumentReadsWithDefaultsAndSavesThemAll)
{
    TemporaryFolder folder;
    auto config = loadText(folder, minimal);
    EXPECT_EQ(config.schemaVersion, 1);
    EXPECT_TRUE(config.macAddress.starts_with("52:54:00:"));
    EXPECT_TRUE(QEMUMachineConfig::isValidMACAddress(config.macAddress));
    EXPECT_EQ(config.macAddress.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_TRUE(config.wantsTPM);
    EXPECT_EQ(config.audio, QEMUAudioMode::output);
    EXPECT_TRUE(config.guestAgent);
    EXPECT_FALSE(config.guestDriversInstalled);
    EXPECT_EQ(config.display, QEMUDisplayModel::automatic);
    EXPECT_EQ(config.networkCard, QEMUNetworkCard::automatic);
    EXPECT_EQ(config.bootInstallerFirst, std::nullopt);
    // Every read makes up a new address until one is saved.
    EXPECT_NE(loadText(folder, minimal).macAddress, config.macAddress);

    config.save(folder.path());
    Json saved = JsonCoding::parse(FileIO::read(folder.path() / "QEMU.json"));
    EXPECT_EQ(saved,
        JsonCoding::parse(
            R"({"arch": "x86_64", "audio": "output", "cpuCount": 4, "display": "automatic", "guest": "windows",
            "guestAgent": true, "guestDriversInstalled": false, "macAddress": ")"
            + config.macAddress
            + R"(", "memoryMB": 8192, "name": "W", "networkCard": "automatic", "portForwards": [], "schemaVersion": 1,
            "wantsTPM": true})"));
    EXPECT_EQ(QEMUMachineConfig::load(folder.path()), config);
}

TEST(QEMUMachineConfig, UnreadableDocuments)
{
    TemporaryFolder folder;
    std::string cases[] = {
        R"({"name": "W", "arch": "x86_64", "cpuCount": 4, "memoryMB": 8192})",
        R"({"name": "W", "guest": "windows", "arch": "x86_64", "cpuCount": "4", "memoryMB": 8192})",
        R"({"name": "W", "guest": "windows", "arch": "x86_64", "cpuCount": 4, "memoryMB": 8192, "display": "fancy"})",
        R"({"name": "W", "guest": "windows", "arch": "x86_64", "cpuCount": 4, "memoryMB": 8192, "wantsTPM": "yes"})",
        R"({"name": "W", "guest": "windows", "arch": "x86_64", "cpuCount": 4, "memoryMB": 8192, "portForwards": [{"hostPort": 1}]})",
        R"([1])",
        R"({"name": )",
    };
    for (const auto& text : cases)
        EXPECT_THROW(loadText(folder, text), Error) << text;
    EXPECT_THROW(QEMUMachineConfig::load(folder.path() / "missing"), FileError);
}

TEST(QEMUMachineConfig, KeepsUnknownKeysAndEscapesSlashes)
{
    TemporaryFolder folder;
    auto config = loadText(folder,
        R"({"name": "W", "guest": "linux", "arch": "arm64", "cpuCount": 2, "memoryMB": 2048, "future": {"a": [1]},
            "portForwards": [{"hostPort": 2222, "guestPort": 22}], "installMedia": "/Volumes/Media/win.iso"})");
    EXPECT_EQ(config.portForwards, std::vector { QEMUMachineConfig::PortForward::ssh() });
    EXPECT_EQ(config.unknownKeys.at("future"), JsonCoding::parse(R"({"a": [1]})"));
    config.save(folder.path());
    std::string text = FileIO::read(folder.path() / "QEMU.json");
    EXPECT_NE(text.find(R"("installMedia": "\/Volumes\/Media\/win.iso")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("future")"), std::string::npos);
    EXPECT_NE(text.find(R"("transport": "tcp")"), std::string::npos);
    EXPECT_EQ(QEMUMachineConfig::load(folder.path()), config);
}

TEST(QEMUMachineConfig, NewerDocumentIsRefusedAndNeverOverwritten)
{
    TemporaryFolder folder;
    std::string newer
        = R"({"name": "W", "guest": "linux", "arch": "arm64", "cpuCount": 2, "memoryMB": 2048, "schemaVersion": 7})";
    try {
        loadText(folder, newer);
        FAIL();
    } catch (const VMConfigError& e) {
        EXPECT_EQ(e.kind(), VMConfigErrorKind::newerSchema);
        EXPECT_EQ(e.schemaVersion(), 7);
    }
    auto ours = QEMUMachineConfig::forSpec({ "W", GuestOS::linux, CPUArch::arm64, 2, 2048, 32 });
    EXPECT_THROW(ours.save(folder.path()), VMConfigError);
    EXPECT_EQ(FileIO::read(folder.path() / "QEMU.json"), newer);
}

TEST(QEMUMachineConfig, ForSpec)
{
    auto config = QEMUMachineConfig::forSpec({ "Win11", GuestOS::windows, CPUArch::arm64, 4, 8192, 64 });
    EXPECT_EQ(config.name, "Win11");
    EXPECT_EQ(config.cpuCount, 4);
    EXPECT_EQ(config.memoryMB, 8192);
    EXPECT_TRUE(QEMUMachineConfig::isValidMACAddress(config.macAddress));
    EXPECT_TRUE(config.wantsTPM);
    EXPECT_FALSE(config.installMedia);
    uint8_t next = 0xA9;
    EXPECT_EQ(QEMUMachineConfig::randomMACAddress([&] { return next++; }), "52:54:00:a9:aa:ab");
}

TEST(QEMUMachineConfig, MACAddressValidity)
{
    for (auto text : { "52:54:00:AB:cd:0f", "00:00:00:00:00:00" })
        EXPECT_TRUE(QEMUMachineConfig::isValidMACAddress(text)) << text;
    for (auto text : { "52:54:00:ab:cd", "52:54:00:ab:cd:0", "52:54::00:ab:cd", "52:54:00:ab:cd:0g", "",
             "52-54-00-ab-cd-0f", "52:54:00:ab:cd:0f:" })
        EXPECT_FALSE(QEMUMachineConfig::isValidMACAddress(text)) << text;
}

TEST(QEMUMachineConfig, EffectiveValues)
{
    using Forward = QEMUMachineConfig::PortForward;
    QEMUMachineConfig config = QEMUMachineConfig::forSpec({ "W", GuestOS::windows, CPUArch::x86_64, 2, 4096, 64 });
    config.portForwards = { { 8080, 0, QEMUPortTransport::tcp }, { 8080, 80, QEMUPortTransport::tcp },
        { 8080, 80, QEMUPortTransport::udp }, { 8080, 81, QEMUPortTransport::tcp } };
    EXPECT_EQ(config.effectivePortForwards(),
        (std::vector<Forward> { { 8080, 80, QEMUPortTransport::tcp }, { 8080, 80, QEMUPortTransport::udp } }));

    EXPECT_EQ(config.effectiveDisplay(), QEMUDisplayModel::basic);
    EXPECT_EQ(config.effectiveNetworkCard(), QEMUNetworkCard::e1000e);
    config.arch = CPUArch::arm64;
    EXPECT_EQ(config.effectiveNetworkCard(), QEMUNetworkCard::usbNet);
    config.guestDriversInstalled = true;
    EXPECT_EQ(config.effectiveDisplay(), QEMUDisplayModel::virtioGPU);
    EXPECT_EQ(config.effectiveNetworkCard(), QEMUNetworkCard::virtio);
    config.display = QEMUDisplayModel::basic;
    EXPECT_EQ(config.effectiveDisplay(), QEMUDisplayModel::basic);

    config.bootInstallerFirst = true;
    EXPECT_FALSE(config.effectiveBootInstallerFirst());
    config.installMedia = "win.iso";
    EXPECT_TRUE(config.effectiveBootInstallerFirst());
    config.bootInstallerFirst = false;
    EXPECT_FALSE(config.effectiveBootInstallerFirst());

    EXPECT_EQ(config.engineKind(CPUArch::arm64, true), VMEngine::qemuAccelerated);
    EXPECT_EQ(config.engineKind(CPUArch::arm64, false), VMEngine::qemuEmulated);
    EXPECT_EQ(config.engineKind(CPUArch::x86_64, true), VMEngine::qemuEmulated);
    EXPECT_EQ(title(QEMUNetworkCard::e1000e), "Intel Gigabit (e1000e)");
}
