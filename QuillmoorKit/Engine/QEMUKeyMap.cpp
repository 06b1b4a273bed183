#include "QuillmoorKit/Engine/QEMUKeyMap.h"

#include <unordered_map>

namespace qm::QEMUKeyMap {

namespace {

    struct Entry {
        uint16_t code;
        uint32_t scancode;
        uint32_t keysym;
    };

    // Command keys are the PC's Windows keys, Option is Alt, Help is Insert, Forward Delete is
    // Delete, Keypad Clear is Num Lock, the ISO section key is the key left of Z.
    constexpr Entry entries[] = {
        { 0, 0x1E, 0x61 },
        { 11, 0x30, 0x62 },
        { 8, 0x2E, 0x63 },
        { 2, 0x20, 0x64 },
        { 14, 0x12, 0x65 },
        { 3, 0x21, 0x66 },
        { 5, 0x22, 0x67 },
        { 4, 0x23, 0x68 },
        { 34, 0x17, 0x69 },
        { 38, 0x24, 0x6A },
        { 40, 0x25, 0x6B },
        { 37, 0x26, 0x6C },
        { 46, 0x32, 0x6D },
        { 45, 0x31, 0x6E },
        { 31, 0x18, 0x6F },
        { 35, 0x19, 0x70 },
        { 12, 0x10, 0x71 },
        { 15, 0x13, 0x72 },
        { 1, 0x1F, 0x73 },
        { 17, 0x14, 0x74 },
        { 32, 0x16, 0x75 },
        { 9, 0x2F, 0x76 },
        { 13, 0x11, 0x77 },
        { 7, 0x2D, 0x78 },
        { 16, 0x15, 0x79 },
        { 6, 0x2C, 0x7A },
        { 18, 0x02, 0x31 },
        { 19, 0x03, 0x32 },
        { 20, 0x04, 0x33 },
        { 21, 0x05, 0x34 },
        { 23, 0x06, 0x35 },
        { 22, 0x07, 0x36 },
        { 26, 0x08, 0x37 },
        { 28, 0x09, 0x38 },
        { 25, 0x0A, 0x39 },
        { 29, 0x0B, 0x30 },
        { 27, 0x0C, 0x2D },
        { 24, 0x0D, 0x3D },
        { 33, 0x1A, 0x5B },
        { 30, 0x1B, 0x5D },
        { 41, 0x27, 0x3B },
        { 39, 0x28, 0x27 },
        { 50, 0x29, 0x60 },
        { 42, 0x2B, 0x5C },
        { 43, 0x33, 0x2C },
        { 47, 0x34, 0x2E },
        { 44, 0x35, 0x2F },
        { 10, 0x56, 0x3C },
        { 36, 0x1C, 0xFF0D },
        { 48, 0x0F, 0xFF09 },
        { 49, 0x39, 0x20 },
        { 51, 0x0E, 0xFF08 },
        { 53, 0x01, 0xFF1B },
        { 117, 0xD3, 0xFFFF },
        { 114, 0xD2, 0xFF63 },
        { 56, 0x2A, 0xFFE1 },
        { 60, 0x36, 0xFFE2 },
        { 59, 0x1D, 0xFFE3 },
        { 62, 0x9D, 0xFFE4 },
        { 58, 0x38, 0xFFE9 },
        { 61, 0xB8, 0xFFEA },
        { 55, 0xDB, 0xFFEB },
        { 54, 0xDC, 0xFFEC },
        { 57, 0x3A, 0xFFE5 },
        { 115, 0xC7, 0xFF50 },
        { 119, 0xCF, 0xFF57 },
        { 116, 0xC9, 0xFF55 },
        { 121, 0xD1, 0xFF56 },
        { 123, 0xCB, 0xFF51 },
        { 124, 0xCD, 0xFF53 },
        { 125, 0xD0, 0xFF54 },
        { 126, 0xC8, 0xFF52 },
        { 122, 0x3B, 0xFFBE },
        { 120, 0x3C, 0xFFBF },
        { 99, 0x3D, 0xFFC0 },
        { 118, 0x3E, 0xFFC1 },
        { 96, 0x3F, 0xFFC2 },
        { 97, 0x40, 0xFFC3 },
        { 98, 0x41, 0xFFC4 },
        { 100, 0x42, 0xFFC5 },
        { 101, 0x43, 0xFFC6 },
        { 109, 0x44, 0xFFC7 },
        { 103, 0x57, 0xFFC8 },
        { 111, 0x58, 0xFFC9 },
        { 105, 0x64, 0xFFCA },
        { 107, 0x65, 0xFFCB },
        { 113, 0x66, 0xFFCC },
        { 106, 0x67, 0xFFCD },
        { 64, 0x68, 0xFFCE },
        { 82, 0x52, 0xFFB0 },
        { 83, 0x4F, 0xFFB1 },
        { 84, 0x50, 0xFFB2 },
        { 85, 0x51, 0xFFB3 },
        { 86, 0x4B, 0xFFB4 },
        { 87, 0x4C, 0xFFB5 },
        { 88, 0x4D, 0xFFB6 },
        { 89, 0x47, 0xFFB7 },
        { 91, 0x48, 0xFFB8 },
        { 92, 0x49, 0xFFB9 },
        { 65, 0x53, 0xFFAE },
        { 67, 0x37, 0xFFAA },
        { 69, 0x4E, 0xFFAB },
        { 78, 0x4A, 0xFFAD },
        { 75, 0xB5, 0xFFAF },
        { 76, 0x9C, 0xFF8D },
        { 81, 0x59, 0xFFBD },
        { 71, 0x45, 0xFF7F },
        { 93, 0x7D, 0xA5 },
        { 94, 0x73, 0x5F },
        { 102, 0x7B, 0xFF22 },
        { 104, 0x70, 0xFF2E },
    };

    const std::unordered_map<uint16_t, Key>& table()
    {
        // Built once, on first use; static initialisation is thread-safe.
        static const std::unordered_map<uint16_t, Key> map = [] {
            std::unordered_map<uint16_t, Key> m;
            for (const auto& e : entries)
                m.emplace(e.code, Key { e.scancode, e.keysym });
            return m;
        }();
        return map;
    }

}

std::optional<Key> key(uint16_t macKeyCode)
{
    const auto& map = table();
    auto it = map.find(macKeyCode);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

const std::unordered_set<uint16_t>& modifierKeyCodes()
{
    static const std::unordered_set<uint16_t> codes { 54, 55, 56, 57, 58, 59, 60, 61, 62 };
    return codes;
}

}
