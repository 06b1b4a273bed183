#pragma once

#include <QColor>
#include <cstdint>
#include <optional>

namespace tarnwell {

struct SoftRGBA {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    static SoftRGBA hex(uint32_t value, double opacity = 1);
    static SoftRGBA black(double opacity) { return { 0, 0, 0, opacity }; }
    static SoftRGBA white(double opacity) { return { 1, 1, 1, opacity }; }
    QColor color() const;
    bool operator==(const SoftRGBA&) const = default;
};

namespace SoftGlass {
    namespace Radius {
        inline constexpr double xs = 8, sm = 12, md = 14, lg = 16, xl = 18, bar = 22, panel = 28;
        // The radius of a shape nested `inset` inside one of radius `outer`.
        double concentric(double outer, double inset, double minimum);
    }
    namespace Spacing {
        inline constexpr double xxs = 2, xs = 4, sm = 8, md = 12, lg = 16, xl = 20, xxl = 24, xxxl = 28;
    }
    namespace Size {
        inline constexpr double glyph = 13, controlSmall = 24, controlRegular = 28, controlLarge = 33, segment = 26,
                                hairline = 0.5, hairlineStrong = 1;
    }
    namespace Typography {
        inline constexpr double bodySize = 13, detailSize = 11, labelSize = 12, keycapSize = 11;
    }
    namespace Palette {
        inline constexpr uint32_t canvasLight = 0xF6F6F5, canvasDark = 0x282827, surfaceLight = 0xFFFFFF,
                                  surfaceDark = 0x2A2A29, inkLight = 0x151515, inkDark = 0xECECEA,
                                  inkHoverLight = 0x262626, inkHoverDark = 0xDBDBD9, activeLight = 0x34C759,
                                  activeDark = 0x30D158;
        QColor canvas(bool dark);
        QColor surface(bool dark);
        QColor ink(bool dark);
        QColor active(bool dark);
    }
}

enum class SoftSurfaceKind { liquidGlass, material, solid };
// Linux has no system glass effect, so glass is never available here.
inline constexpr bool liquidGlassAvailable = false;
SoftSurfaceKind resolveSurfaceKind(bool reduceTransparency, bool allowsLiquidGlass, bool glassAvailable);

struct SoftHairline {
    double width = 0.5;
    std::optional<SoftRGBA> inner;
    std::optional<SoftRGBA> outer;

    static SoftHairline resolve(SoftSurfaceKind surface, bool dark, bool increasedContrast);
    bool operator==(const SoftHairline&) const = default;
};

struct SoftShadowLayer {
    double opacity = 0;
    double radius = 0;
    double y = 0;
    bool operator==(const SoftShadowLayer&) const = default;
};

struct SoftShadow {
    SoftShadowLayer contact;
    SoftShadowLayer ambient;
    bool isVisible() const { return contact.opacity > 0 || ambient.opacity > 0; }
    bool operator==(const SoftShadow&) const = default;
};

enum class SoftElevation { flat, card, panel, floating };
SoftShadow shadowOf(SoftElevation elevation, bool dark);

enum class SoftFillRole { track, rest, hover, pressed };
double fillOpacity(SoftFillRole role, bool dark, bool increasedContrast);
// White in the dark appearance, black in the light one, at the role's opacity.
QColor fillColor(SoftFillRole role, bool dark, bool increasedContrast);

struct SoftSpring {
    double response;
    double dampingFraction;
    // When the spring's motion envelope has fallen to 0.002, at most about 3 s.
    double settleDuration() const;
    // How far from its start towards its target the spring is `seconds` after it was let go: an
    // underdamped one passes 1 once and settles there.
    double progress(double seconds) const;
    bool operator==(const SoftSpring&) const = default;
};

enum class SoftMotionRole { appear, dismiss, selection, hover, press, pop };

struct SoftMotionCurve {
    enum class Kind { spring, easeOut, easeInOut };
    Kind kind;
    SoftSpring spring {};
    double duration = 0;
    // How long the motion runs: a spring until it settles.
    double totalDuration() const { return kind == Kind::spring ? spring.settleDuration() : duration; }
    bool operator==(const SoftMotionCurve&) const = default;
};
SoftMotionCurve curveOf(SoftMotionRole role, bool reduceMotion);

namespace SoftGlass::Motion {
    inline constexpr SoftSpring appear { 0.4, 0.86 }, selection { 0.3, 0.85 }, hover { 0.35, 0.75 }, pop { 0.3, 0.7 };
    inline constexpr double dismissDuration = 0.2, pressDuration = 0.12, reducedDuration = 0.15, stagger = 0.06,
                            appearScaleValue = 0.96, pressScaleValue = 0.97, iconPressScale = 0.97, liftScaleMax = 1.02;
    double appearScale(bool reduceMotion);
    double pressScale(bool reduceMotion);
    double liftScale(double scale, bool reduceMotion);
}

enum class SoftGlassMaterial { regular, thin, clear };

}
