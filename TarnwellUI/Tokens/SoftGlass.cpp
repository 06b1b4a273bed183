#include "TarnwellUI/Tokens/SoftGlass.h"

#include "TarnwellUI/Tokens/TarnwellAccent.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnwell {

SoftRGBA SoftRGBA::hex(uint32_t value, double opacity)
{
    return { ((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0, opacity };
}

QColor SoftRGBA::color() const
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(opacity));
}

double SoftGlass::Radius::concentric(double outer, double inset, double minimum)
{
    return std::max(outer - inset, minimum);
}

QColor SoftGlass::Palette::canvas(bool dark)
{
    return hexColor(dark ? canvasDark : canvasLight);
}
QColor SoftGlass::Palette::surface(bool dark)
{
    return hexColor(dark ? surfaceDark : surfaceLight);
}
QColor SoftGlass::Palette::ink(bool dark)
{
    return hexColor(dark ? inkDark : inkLight);
}
QColor SoftGlass::Palette::active(bool dark)
{
    return hexColor(dark ? activeDark : activeLight);
}

SoftSurfaceKind resolveSurfaceKind(bool reduceTransparency, bool allowsLiquidGlass, bool glassAvailable)
{
    if (reduceTransparency)
        return SoftSurfaceKind::solid;
    if (allowsLiquidGlass && glassAvailable)
        return SoftSurfaceKind::liquidGlass;
    return SoftSurfaceKind::material;
}

SoftHairline SoftHairline::resolve(SoftSurfaceKind surface, bool dark, bool increasedContrast)
{
    if (increasedContrast)
        return { 1, std::nullopt, dark ? SoftRGBA::white(0.28) : SoftRGBA::black(0.22) };
    switch (surface) {
    case SoftSurfaceKind::liquidGlass:
        return { 0.5, std::nullopt, std::nullopt };
    case SoftSurfaceKind::material:
        return { 0.5, dark ? SoftRGBA::white(0.16) : SoftRGBA::white(0.6),
            dark ? SoftRGBA::black(0.3) : SoftRGBA::black(0.05) };
    case SoftSurfaceKind::solid:
        return { 0.5, dark ? SoftRGBA::white(0.09) : SoftRGBA::black(0.08), std::nullopt };
    }
    return {};
}

SoftShadow shadowOf(SoftElevation elevation, bool dark)
{
    switch (elevation) {
    case SoftElevation::flat:
        return {};
    case SoftElevation::card:
        return { { dark ? 0.16 : 0.06, 0.75, 0.5 }, { dark ? 0.2 : 0.08, 7, 4 } };
    case SoftElevation::panel:
        return { { dark ? 0.2 : 0.05, 1, 1 }, { dark ? 0.35 : 0.12, 12, 8 } };
    case SoftElevation::floating:
        return { { dark ? 0.2 : 0.04, 3, 2 }, { dark ? 0.4 : 0.12, 18, 12 } };
    }
    return {};
}

double fillOpacity(SoftFillRole role, bool dark, bool increasedContrast)
{
    double value = 0;
    switch (role) {
    case SoftFillRole::track:
        value = dark ? 0.07 : 0.05;
        break;
    case SoftFillRole::rest:
        value = dark ? 0.08 : 0.068;
        break;
    case SoftFillRole::hover:
        value = dark ? 0.12 : 0.1;
        break;
    case SoftFillRole::pressed:
        value = dark ? 0.16 : 0.14;
        break;
    }
    return increasedContrast ? value + 0.06 : value;
}

QColor fillColor(SoftFillRole role, bool dark, bool increasedContrast)
{
    double opacity = fillOpacity(role, dark, increasedContrast);
    return dark ? SoftRGBA::white(opacity).color() : SoftRGBA::black(opacity).color();
}

double SoftSpring::settleDuration() const
{
    double t = response;
    if (t >= 3)
        return t;
    double omega = 2 * std::numbers::pi / response;
    auto envelope = [&](double at) {
        if (dampingFraction < 1)
            return std::exp(-dampingFraction * omega * at);
        return (omega * at + 1) * std::exp(-omega * at);
    };
    while (envelope(t) > 0.002) {
        t += 0.01;
        if (t >= 3)
            break;
    }
    return t;
}

double SoftSpring::progress(double t) const
{
    double omega = 2 * std::numbers::pi / response;
    double zeta = dampingFraction;
    if (zeta >= 1)
        return 1 - (1 + omega * t) * std::exp(-omega * t);
    double damped = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * t) * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
}

SoftMotionCurve curveOf(SoftMotionRole role, bool reduceMotion)
{
    using K = SoftMotionCurve::Kind;
    namespace M = SoftGlass::Motion;
    if (reduceMotion)
        return { K::easeInOut, {}, M::reducedDuration };
    switch (role) {
    case SoftMotionRole::appear:
        return { K::spring, M::appear, 0 };
    case SoftMotionRole::dismiss:
        return { K::easeOut, {}, M::dismissDuration };
    case SoftMotionRole::selection:
        return { K::spring, M::selection, 0 };
    case SoftMotionRole::hover:
        return { K::spring, M::hover, 0 };
    case SoftMotionRole::press:
        return { K::easeOut, {}, M::pressDuration };
    case SoftMotionRole::pop:
        return { K::spring, M::pop, 0 };
    }
    return { K::easeInOut, {}, M::reducedDuration };
}

double SoftGlass::Motion::appearScale(bool reduceMotion)
{
    return reduceMotion ? 1 : appearScaleValue;
}
double SoftGlass::Motion::pressScale(bool reduceMotion)
{
    return reduceMotion ? 1 : pressScaleValue;
}
double SoftGlass::Motion::liftScale(double scale, bool reduceMotion)
{
    if (reduceMotion)
        return 1;
    return std::clamp(scale, 1.0, liftScaleMax);
}

}
