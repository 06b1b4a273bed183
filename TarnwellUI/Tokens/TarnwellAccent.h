#pragma once

#include <QColor>
#include <cstdint>

namespace tarnwell {

// A colour from 0xRRGGBB; the top byte is ignored.
QColor hexColor(uint32_t hex, double opacity = 1.0);

// The kit's accent: a pale and a deep shade. The kit's own drawing uses `dark` in both appearances.
struct TarnwellAccent {
    QColor light;
    QColor dark;

    bool operator==(const TarnwellAccent&) const = default;

    static const TarnwellAccent& pink();
    static const TarnwellAccent& violet();
    static const TarnwellAccent& teal();
    static const TarnwellAccent& blue();
    static const TarnwellAccent& amber();
    static const TarnwellAccent& green();
    static const TarnwellAccent& red();
    static const TarnwellAccent& purple();

    // The fill behind an icon: `dark` at an opacity chosen by appearance and contrast.
    QColor iconTile(bool isDark, bool highContrast) const;
};

// The neutral colours of the flat style.
namespace TarnwellFlat {
    QColor surface(bool dark);
    QColor surfaceMuted(bool dark);
    QColor hairline(bool dark, bool highContrast);
    QColor hairlineStrong(bool dark, bool highContrast);
    inline constexpr double hairlineWidth = 0.5;
    // Strokes drawn with the hairline colours: 1 point under increased contrast.
    inline double strokeWidth(bool highContrast)
    {
        return highContrast ? 1.0 : hairlineWidth;
    }
    QColor quietFill(bool dark, bool hovered);

    struct ShadowLayer {
        double opacity;
        double radius;
        double y;
        bool operator==(const ShadowLayer&) const = default;
    };
    // The two-layer shadow of raised surfaces; when not raised both layers are transparent.
    struct FlatShadow {
        ShadowLayer contact;
        ShadowLayer ambient;
    };
    FlatShadow shadow(bool dark, bool raised);
}

struct TarnwellSpring {
    double response;
    double dampingFraction;
    bool operator==(const TarnwellSpring&) const = default;
};

namespace TarnwellMotion {
    inline constexpr TarnwellSpring snappy { 0.28, 0.72 };
    inline constexpr TarnwellSpring smooth { 0.42, 0.9 };
    inline constexpr TarnwellSpring bouncy { 0.5, 0.58 };
}

}
