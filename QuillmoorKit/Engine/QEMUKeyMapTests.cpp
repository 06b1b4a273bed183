#include "QuillmoorKit/Engine/QEMUKeyMap.h"

#include <gtest/gtest.h>
#include <set>

using namespace qm;

TEST(QEMUKeyMap, Entries)
{
    struct Case {
        uint16_t code;
        std::optional<QEMUKeyMap::Key> key;
    } cases[] = {
        { 0, QEMUKeyMap::Key { 0x1E, 0x61 } },
        { 126, QEMUKeyMap::Key { 0xC8, 0xFF52 } },
        { 114, QEMUKeyMap::Key { 0xD2, 0xFF63 } },
        { 117, QEMUKeyMap::Key { 0xD3, 0xFFFF } },
        { 55, QEMUKeyMap::Key { 0xDB, 0xFFEB } },
        { 10, QEMUKeyMap::Key { 0x56, 0x3C } },
        { 104, QEMUKeyMap::Key { 0x70, 0xFF2E } },
        { 63, std::nullopt },
        { 72, std::nullopt },
        { 79, std::nullopt },
        { 95, std::nullopt },
        { 200, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QEMUKeyMap::key(c.code), c.key) << c.code;

    std::set<uint16_t> codes;
    std::set<uint32_t> scancodes;
    for (int code = 0; code < 65536; ++code) {
        if (auto key = QEMUKeyMap::key(uint16_t(code))) {
            codes.insert(uint16_t(code));
            scancodes.insert(key->scancode);
        }
    }
    EXPECT_EQ(codes.size(), 111u);
    // No two keys share a scancode.
    EXPECT_EQ(scancodes.size(), 111u);
    EXPECT_EQ(QEMUKeyMap::modifierKeyCodes(), (std::unordered_set<uint16_t> { 54, 55, 56, 57, 58, 59, 60, 61, 62 }));
}
