#include "QuillmoorKit/VMWindow/LinuxKeyMap.h"

#include <array>

namespace qm {

namespace {

    constexpr uint16_t none = 0xFFFF;

    // Indexed by evdev code; `none` where the Mac keyboard has no such key.
    constexpr std::array<uint16_t, 128> table = [] {
        std::array<uint16_t, 128> t {};
        for (auto& entry : t)
            entry = none;
        const std::pair<uint16_t, uint16_t> pairs[] = {
            { 1, 53 }, // Esc
            { 2, 18 }, { 3, 19 }, { 4, 20 }, { 5, 21 }, { 6, 23 }, { 7, 22 }, { 8, 26 }, { 9, 28 }, { 10, 25 },
            { 11, 29 }, // 1 ... 0
            { 12, 27 }, { 13, 24 }, { 14, 51 }, { 15, 48 }, // - = Backspace Tab
            { 16, 12 }, { 17, 13 }, { 18, 14 }, { 19, 15 }, { 20, 17 }, { 21, 16 }, { 22, 32 }, { 23, 34 },
            { 24, 31 }, { 25, 35 }, // Q ... P
            { 26, 33 }, { 27, 30 }, { 28, 36 }, { 29, 59 }, // [ ] Enter left Ctrl
            { 30, 0 }, { 31, 1 }, { 32, 2 }, { 33, 3 }, { 34, 5 }, { 35, 4 }, { 36, 38 }, { 37, 40 },
            { 38, 37 }, // A ... L
            { 39, 41 }, { 40, 39 }, { 41, 50 }, { 42, 56 }, { 43, 42 }, // ; ' ` left Shift backslash
            { 44, 6 }, { 45, 7 }, { 46, 8 }, { 47, 9 }, { 48, 11 }, { 49, 45 }, { 50, 46 }, // Z ... M
            { 51, 43 }, { 52, 47 }, { 53, 44 }, { 54, 60 }, // , . / right Shift
            { 55, 67 }, { 56, 58 }, { 57, 49 }, { 58, 57 }, // keypad * left Alt Space Caps Lock
            { 59, 122 }, { 60, 120 }, { 61, 99 }, { 62, 118 }, { 63, 96 }, { 64, 97 }, { 65, 98 }, { 66, 100 },
            { 67, 101 }, { 68, 109 }, // F1 ... F10
            { 69, 71 }, // Num Lock as keypad Clear
            { 71, 89 }, { 72, 91 }, { 73, 92 }, { 74, 78 }, { 75, 86 }, { 76, 87 }, { 77, 88 }, { 78, 69 },
            { 79, 83 }, { 80, 84 }, { 81, 85 }, { 82, 82 }, { 83, 65 }, // keypad
            { 86, 10 }, // the ISO key beside left Shift
            { 87, 103 }, { 88, 111 }, // F11 F12
            { 96, 76 }, { 97, 62 }, { 98, 75 }, { 99, 105 }, { 100, 61 }, // keypad Enter, right Ctrl, keypad /, Print, right Alt
            { 102, 115 }, { 103, 126 }, { 104, 116 }, { 105, 123 }, { 106, 124 }, { 107, 119 }, { 108, 125 },
            { 109, 121 }, { 110, 114 }, { 111, 117 }, // Home Up PgUp Left Right End Down PgDn Insert Delete
            { 117, 81 }, // keypad =
            { 125, 55 }, { 126, 54 }, // Super keys
        };
        for (auto [evdev, mac] : pairs)
            t[evdev] = mac;
        return t;
    }();

}

std::optional<uint16_t> LinuxKeyMap::macKeyCode(uint32_t evdevCode)
{
    if (evdevCode >= table.size() || table[evdevCode] == none)
        return std::nullopt;
    return table[evdevCode];
}

std::optional<uint16_t> LinuxKeyMap::macKeyCodeForX11(uint32_t x11KeyCode)
{
    if (x11KeyCode < 8)
        return std::nullopt;
    return macKeyCode(x11KeyCode - 8);
}

std::optional<uint32_t> LinuxKeyMap::x11KeyCodeForMac(uint16_t macKeyCode)
{
    if (macKeyCode == none)
        return std::nullopt;
    for (uint32_t evdev = 0; evdev < table.size(); ++evdev)
        if (table[evdev] == macKeyCode)
            return evdev + 8;
    return std::nullopt;
}

}
