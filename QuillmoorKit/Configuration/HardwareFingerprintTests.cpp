#include "QuillmoorKit/Configuration/VMConfig.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    VMConfig example()
    {
        VMConfig config(UUID::random(), VMSpec::defaults(GuestOS::linux, CPUArch::arm64), std::nullopt);
        config.network.macAddress = "5E:00:11:22:33:44";
        return config;
    }

    const std::string exampleFingerprint
        = "linux|arm64|2|4096|32|1210|756|109|5e:00:11:22:33:44|true|false|false|-|mac|true|true";

    TEST(HardwareFingerprint, WorkedExample)
    {
        EXPECT_EQ(example().hardwareFingerprint(), exampleFingerprint);
    }

    TEST(HardwareFingerprint, WhatChangesIt)
    {
        struct Case {
            const char* change;
            void (*apply)(VMConfig&);
            bool changes;
        } cases[] = {
            { "lower-case MAC", [](VMConfig& c) { c.network.macAddress = "5e:00:11:22:33:44"; }, false },
            { "autoResize", [](VMConfig& c) { c.display.autoResize = false; }, false },
            { "shared folder",
                [](VMConfig& c) {
                    c.sharedFolders.push_back({ UUID::random(), "/a", false, {} });
                },
                false },
            { "notes", [](VMConfig& c) { c.notes = "x"; }, false },
            { "standard devices written",
                [](VMConfig& c) {
                    c.unknownKeys["devices"] = JSONValue::fromJson(Json::parse(R"({"macInput":"mac"})"));
                },
                false },
            { "serial console", [](VMConfig& c) { c.setSerialConsole(true); }, false },
            { "keyboard",
                [](VMConfig& c) {
                    c.setKeyboardOptions({ true, false, {} });
                },
                false },
            { "cpu count", [](VMConfig& c) { c.spec.cpuCount = 3; }, true },
            { "pixel density", [](VMConfig& c) { c.display.pixelsPerInch = 218; }, true },
            { "sound input", [](VMConfig& c) { c.sound.input = true; }, true },
            { "balloon",
                [](VMConfig& c) {
                    c.setDevices({ MacInputDevices::mac, true, false });
                },
                true },
        };
        for (const Case& c : cases) {
            VMConfig config = example();
            c.apply(config);
            EXPECT_EQ(config.hardwareFingerprint() != exampleFingerprint, c.changes) << c.change;
        }
    }

    TEST(HardwareFingerprint, DrivesThenNetwork)
    {
        VMConfig config = example();
        DriveConfig drive(*UUID::parse("AAAAAAAA-2222-3333-4444-555555555555"), DriveKind::disk, DriveSource::bundle,
            "d.img", false, DriveInterface::virtio);
        config.setDrives({ drive });
        EXPECT_EQ(config.hardwareFingerprint(),
            exampleFingerprint + "|drive:aaaaaaaa-2222-3333-4444-555555555555:disk:bundle:d.img:false:virtio");
        config.setNetworkMode(NetworkCardMode::bridged("en0"));
        EXPECT_EQ(config.hardwareFingerprint(),
            exampleFingerprint
                + "|drive:aaaaaaaa-2222-3333-4444-555555555555:disk:bundle:d.img:false:virtio|net:bridged:en0");
    }

}
}
