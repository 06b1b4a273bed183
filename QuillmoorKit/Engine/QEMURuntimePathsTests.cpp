#include "QuillmoorKit/Engine/QEMULaunchPlan.h"
#include "QuillmoorKit/Engine/QEMURuntimePaths.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(QEMURuntimePaths, FreshNamesAndSocketPaths)
{
    auto a = QEMURuntimePaths::in("/run/user/1000");
    auto b = QEMURuntimePaths::in("/run/user/1000");
    EXPECT_NE(a, b);
    for (const auto& paths : { a, b }) {
        EXPECT_EQ(paths.directory.parent_path(), "/run/user/1000");
        std::string name = paths.directory.filename().string();
        EXPECT_EQ(name.size(), 12u);
        EXPECT_TRUE(name.starts_with("qlm-"));
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 4), std::string::npos) << name;
    }
    EXPECT_EQ(a.qmpSocketPath(), (a.directory / "qmp.sock").string());
    EXPECT_EQ(a.vncSocketPath(), (a.directory / "vnc.sock").string());
    EXPECT_EQ(a.tpmSocketPath(), (a.directory / "tpm.sock").string());
    EXPECT_EQ(a.tpmStatePath(), (a.directory / "tpm").string());
}

TEST(QEMURuntimePaths, SocketPathsFitBelow104Bytes)
{
    // base + "/" + 12-character folder + "/" + "qmp.sock" (or "vnc.sock", "tpm.sock").
    for (auto [baseLength, fits] : { std::pair { 81, true }, std::pair { 82, false }, std::pair { 83, false } }) {
        std::string base = "/" + std::string(size_t(baseLength - 1), 'b');
        EXPECT_EQ(QEMURuntimePaths::in(base).socketPathsFit(), fits) << baseLength;
    }
}

TEST(QEMULaunchPlan, ViaLauncher)
{
    QEMULaunchPlan plan { "/E/bin/qemu-system-aarch64", { "-name", "Win11" } };
    EXPECT_EQ(plan.viaLauncher("/E/bin/qlm-launch", 4242),
        (QEMULaunchPlan { "/E/bin/qlm-launch", { "4242", "--", "/E/bin/qemu-system-aarch64", "-name", "Win11" } }));
    plan.keepsGroups = true;
    EXPECT_EQ(plan.viaLauncher("/E/bin/qlm-launch", 4242).arguments,
        (std::vector<std::string> { "4242", "--keep-groups", "--", "/E/bin/qemu-system-aarch64", "-name", "Win11" }));
}

TEST(QEMUDiscSlot, Identifiers)
{
    EXPECT_EQ(QEMUDiscSlots::driveID(QEMUDiscSlot::installer), "cd0");
    EXPECT_EQ(QEMUDiscSlots::deviceID(QEMUDiscSlot::drivers), "cdrom1");
    EXPECT_EQ(QEMUDiscSlots::deviceID(QEMUDiscSlot::unattend), "cdrom2");
}
