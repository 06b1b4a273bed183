#include "TarnwellUI/Tokens/TarnwellAccent.h"

namespace tarnwell {

QColor hexColor(uint32_t hex, double opacity)
{
    QColor color(int((hex >> 16) & 0xFF), int((hex >> 8) & 0xFF), int(hex & 0xFF));
    color.setAlphaF(float(opacity));
    return color;
}

#define TARNWELL_ACCENT(name, light, dark)                                                                             \
    const TarnwellAccent& TarnwellAccent::name()                                                                       \
    {                                                                                                                  \
        static const TarnwellAccent accent { hexColor(light), hexColor(dark) };                                        \
        return accent;                                                                                                 \
    }
TARNWELL_ACCENT(pink, 0xFF86B8, 0xE62E72)
TARNWELL_ACCENT(violet, 0x9384FF, 0x5636E6)
TARNWELL_ACCENT(teal, 0x45E3D3, 0x0B92AE)
TARNWELL_ACCENT(blue, 0x6FC3FF, 0x2457E6)
TARNWELL_ACCENT(amber, 0xFFB547, 0xFF6417)
TARNWELL_ACCENT(green, 0x8AE36E, 0x17A653)
TARNWELL_ACCENT(red, 0xFF6B6B, 0xD81E5B)
TARNWELL_ACCENT(purple, 0xD77BFF, 0x8F25DB)
#undef TARNWELL_ACCENT

QColor TarnwellAccent::iconTile(bool isDark, bool highContrast) const
{
    QColor tile = dark;
    tile.setAlphaF(highContrast ? (isDark ? 0.35f : 0.2f) : (isDark ? 0.25f : 0.12f));
    return tile;
}

namespace TarnwellFlat {

    QColor surface(bool dark)
    {
        return dark ? hexColor(0x27272A) : QColor(Qt::white);
    }
    QColor surfaceMuted(bool dark)
    {
        return hexColor(dark ? 0x27272A : 0xF4F4F5);
    }

    QColor hairline(bool dark, bool highContrast)
    {
        if (highContrast)
            return dark ? hexColor(0xFFFFFF, 0.3) : hexColor(0, 0.25);
        return dark ? hexColor(0xFFFFFF, 0.08) : hexColor(0, 0.07);
    }

    QColor hairlineStrong(bool dark, bool highContrast)
    {
        if (highContrast)
            return dark ? hexColor(0xFFFFFF, 0.45) : hexColor(0, 0.4);
        return dark ? hexColor(0xFFFFFF, 0.14) : hexColor(0, 0.12);
    }

    QColor quietFill(bool dark, bool hovered)
    {
        if (dark)
            return hexColor(hovered ? 0x52525B : 0x3F3F46);
        return hexColor(hovered ? 0xE4E4E7 : 0xF4F4F5);
    }

    FlatShadow shadow(bool dark, bool raised)
    {
        if (!raised)
            return { { 0, 2, 1 }, { 0, 32, 12 } };
        return { { dark ? 0.2 : 0.04, 2, 1 }, { dark ? 0.35 : 0.09, 32, 12 } };
    }

}

}
