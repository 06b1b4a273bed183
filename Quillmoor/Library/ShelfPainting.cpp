#include "Quillmoor/Library/ShelfPainting.h"

#include "Platform/Media/HEIFImage.h"
#include "Quillmoor/Shell/AppColors.h"
#include "QuillmoorKit/AppModel/IconCache.h"
#include "QuillmoorKit/Library/Tags.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QCache>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <map>
#include <mutex>

namespace quillmoor::ShelfPainting {

using namespace tarnwell;

QColor neutralColor(bool dark)
{
    return AppColors::appAccentColor(dark);
}

QColor screenBackground(bool dark)
{
    return AppColors::screenPlaceholderColor(dark);
}

QColor toneColor(qm::VMStatus::Tone tone, bool dark)
{
    // The shelf's "none" is the neutral accent rather than secondary text.
    return tone == qm::VMStatus::Tone::none ? neutralColor(dark) : AppColors::toneColor(tone, dark);
}

QColor swatch(qm::TagColor color)
{
    return hexColor(qm::rgb(color));
}

QColor hairline(const QWidget* widget)
{
    bool dark = isDark(widget);
    bool contrast = increasedContrast();
    auto fallback = contrast ? hexColor(dark ? 0x8C98AA : 0x6B7787) : hexColor(dark ? 0x3A4352 : 0xC9D1DC);
    if (!paletteHasColor(ThemeToken::text, themeOf(widget).palette(dark)))
        return fallback;
    auto text = themeColor(widget, ThemeToken::text);
    text.setAlphaF(contrast ? 0.45 : 0.16);
    return text;
}

namespace {

    struct Cached {
        std::weak_ptr<const qm::VMThumbnail> source;
        QImage image;
    };

    QImage desaturated(const QImage& image, double saturation)
    {
        QImage result = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < result.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < result.width(); ++x) {
                QRgb p = line[x];
                double gray = 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
                auto mix = [&](int c) { return int(std::lround(gray + (c - gray) * saturation)); };
                line[x] = qRgba(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)), qAlpha(p));
            }
        }
        return result;
    }

}

QImage thumbnailImage(const std::shared_ptr<const qm::VMThumbnail>& thumbnail, double saturation)
{
    if (!thumbnail || thumbnail->width <= 0 || thumbnail->height <= 0
        || thumbnail->rgba.size() < size_t(thumbnail->width) * size_t(thumbnail->height) * 4)
        return {};
    // Keyed by the picture and the saturation; a new picture is a new object, so nothing goes stale.
    static std::map<std::pair<const void*, int>, Cached> cache;
    auto key = std::make_pair(static_cast<const void*>(thumbnail.get()), int(std::lround(saturation * 100)));
    if (auto found = cache.find(key); found != cache.end() && !found->second.source.expired())
        return found->second.image;
    for (auto it = cache.begin(); it != cache.end();)
        it = it->second.source.expired() ? cache.erase(it) : std::next(it);
    QImage image(reinterpret_cast<const uchar*>(thumbnail->rgba.data()), thumbnail->width, thumbnail->height,
        thumbnail->width * 4, QImage::Format_RGBA8888);
    QImage copy = saturation < 1 ? desaturated(image, saturation) : image.copy();
    cache[key] = { thumbnail, copy };
    return copy;
}

std::shared_ptr<const qm::VMThumbnail> decodeThumbnail(const std::filesystem::path& file)
{
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    QImage image = reader.read();
    // Qt reads no HEIC here; the package's Thumbnail.heic goes through libheif.
    if (image.isNull())
        if (auto heic = qm::HEIFImage::load(file))
            image = QImage(heic->pixels.data(), heic->width, heic->height, heic->width * 4, QImage::Format_RGBA8888)
                        .copy();
    if (image.isNull())
        return nullptr;
    if (image.width() > 960 || image.height() > 960)
        image = image.scaled(960, 960, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGBA8888);
    auto thumbnail = std::make_shared<qm::VMThumbnail>();
    thumbnail->width = image.width();
    thumbnail->height = image.height();
    thumbnail->rgba.resize(size_t(image.width()) * size_t(image.height()) * 4);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(thumbnail->rgba.data() + size_t(y) * size_t(image.width()) * 4, image.constScanLine(y),
            size_t(image.width()) * 4);
    return thumbnail;
}

void installThumbnailDecoder()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    qm::VMItem::setDefaultThumbnailDecoder(decodeThumbnail);
}

void paintProgressRing(QPainter& painter, const QRectF& box, std::optional<double> fraction, bool dark,
    const QColor& secondaryText, double spinnerPhase)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF ring = box.adjusted(1.5, 1.5, -1.5, -1.5);
    QColor track = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    track.setAlphaF(0.12);
    painter.setPen(QPen(track, 3, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);
    if (fraction && std::isfinite(*fraction)) {
        double shown = std::clamp(std::max(*fraction, 0.02), 0.0, 1.0);
        painter.setPen(QPen(neutralColor(dark), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, 90 * 16, -int(std::lround(shown * 360 * 16)));
        auto font = TarnwellType::font(TarnwellType::closest(box.width() * 0.25, true));
        painter.setFont(font);
        painter.setPen(secondaryText);
        painter.drawText(box, Qt::AlignCenter, QString::fromStdString(qm::VMPresenter::percentText(*fraction)));
    } else {
        // An open arc that turns with the caller's phase.
        QRectF small(box.center() - QPointF(9, 9), QSizeF(18, 18));
        painter.setPen(QPen(secondaryText, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(small, int(-spinnerPhase * 360 * 16), 270 * 16);
    }
    painter.restore();
}

void paintOSGlyph(QPainter& painter, const QRectF& box, const qm::OSGlyphFace& face, bool dark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = neutralColor(dark);
    if (face.tint == qm::OSGlyphFace::Tint::gray)
        tint = hexColor(0x8E8E93);
    else if (face.tint == qm::OSGlyphFace::Tint::rgb)
        tint = hexColor(face.rgb);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawPath(roundedRect(box, box.width() * 0.28));
    if (face.symbol.empty()) {
        auto font = TarnwellType::font(TarnwellType::Style::body);
        font.setPixelSize(std::max(1, int(std::lround(box.width() * face.scale))));
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, QString::fromStdString(face.monogram));
    } else {
        // The symbols fill their box; a slightly larger box matches a glyph set at the face's size.
        double glyph = box.width() * face.scale * 1.16;
        QRectF inner(box.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph));
        paintSymbol(painter, QString::fromStdString(face.symbol), inner, Qt::white, std::max(1.2, box.width() / 14));
    }
    painter.restore();
}

void paintOSGlyph(QPainter& painter, const QRectF& box, qm::GuestOS guest, bool dark)
{
    paintOSGlyph(painter, box, qm::OSGlyphFace::make(guest), dark);
}

namespace {

    QFont pillFont()
    {
        auto font = TarnwellType::font(TarnwellType::Style::subheadline);
        font.setWeight(QFont::Medium);
        return font;
    }

}

QSizeF pillSize(const qm::VMPresentation& shown)
{
    if (!shown.pillLabel)
        return {};
    QFontMetricsF metrics(pillFont());
    double text = metrics.horizontalAdvance(QString::fromStdString(*shown.pillLabel));
    return { 8 + 6 + 4 + text + 8, std::ceil(metrics.height()) + 4 };
}

bool pillFitsBeside(const qm::VMPresentation& shown, double nameWidth, double gap, double width)
{
    auto pill = pillSize(shown);
    return pill.isEmpty() || nameWidth + gap + pill.width() <= width;
}

void paintStatePill(QPainter& painter, const QPointF& topLeft, const qm::VMPresentation& shown, bool dark,
    const QColor& secondaryText, std::optional<QColor> backing)
{
    if (!shown.pillLabel)
        return;
    auto size = pillSize(shown);
    QRectF rect(topLeft, size);
    auto tone = toneColor(shown.pillTone, dark);
    bool working = shown.pillTone == qm::VMStatus::Tone::working || shown.pillTone == qm::VMStatus::Tone::none;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = tone;
    fill.setAlphaF(0.14);
    painter.setPen(Qt::NoPen);
    if (backing) {
        painter.setBrush(*backing);
        painter.drawPath(capsule(rect));
    }
    painter.setBrush(fill);
    painter.drawPath(capsule(rect));
    painter.setBrush(tone);
    painter.drawEllipse(QPointF(rect.left() + 8 + 3, rect.center().y()), 3, 3);
    painter.setFont(pillFont());
    QColor text = working ? secondaryText : tone;
    if (!working && !dark)
        text = text.darker(125);
    painter.setPen(text);
    painter.drawText(
        rect.adjusted(8 + 6 + 4, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(*shown.pillLabel));
    painter.restore();
}

QRectF screenRect(const QRectF& bounds)
{
    double width = std::min(bounds.width(), bounds.height() * 1.6);
    double height = width / 1.6;
    return { bounds.center().x() - width / 2, bounds.center().y() - height / 2, width, height };
}

void paintBoxScreen(QPainter& painter, const QRectF& rect, double radius, const qm::VMPresentation& shown,
    const std::shared_ptr<const qm::VMThumbnail>& thumbnail, const qm::OSGlyphFace& glyph, bool dark,
    const QColor& secondaryText)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    auto shape = roundedRect(rect, radius);
    painter.setClipPath(shape);
    painter.fillRect(rect, screenBackground(dark));
    if (auto image = thumbnailImage(thumbnail, shown.thumbnailSaturation); !image.isNull()) {
        // Fill, keeping the aspect ratio; the shape cuts what overflows.
        QSizeF scaled = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(rect.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
        painter.setOpacity(shown.thumbnailOpacity);
        painter.drawImage(target, image);
        painter.setOpacity(1);
    }
    QPointF centre = rect.center();
    switch (shown.overlay) {
    case qm::ScreenOverlay::none:
        break;
    case qm::ScreenOverlay::glyph: {
        painter.setOpacity(0.5);
        paintOSGlyph(painter, QRectF(centre - QPointF(18, 18), QSizeF(36, 36)), glyph, dark);
        painter.setOpacity(1);
        break;
    }
    case qm::ScreenOverlay::failed:
    case qm::ScreenOverlay::unreadable:
        paintSymbol(painter, QStringLiteral("exclamationmark.triangle.fill"),
            QRectF(centre - QPointF(14, 14), QSizeF(28, 28)), toneColor(qm::VMStatus::Tone::problem, dark));
        break;
    case qm::ScreenOverlay::downloadPaused:
        paintSymbol(
            painter, QStringLiteral("pause.circle"), QRectF(centre - QPointF(14, 14), QSizeF(28, 28)), secondaryText);
        break;
    case qm::ScreenOverlay::progress:
        paintProgressRing(
            painter, QRectF(centre - QPointF(22, 22), QSizeF(44, 44)), shown.progress, dark, secondaryText);
        break;
    }
    painter.restore();
}

namespace {

    QImage customIcon(const std::filesystem::path& bundle)
    {
        // The model's icon cache decodes "Icon.png" again when it changed and forgets it when a new
        // one is set; a new decoded picture is converted once.
        auto decoded = qm::IconCache::shared().image(bundle);
        if (!decoded)
            return {};
        struct Converted {
            std::weak_ptr<const qm::RGBAImage> source;
            QImage image;
        };
        static std::map<std::string, Converted> converted;
        auto& entry = converted[bundle.string()];
        if (entry.source.lock() != decoded) {
            entry.source = decoded;
            entry.image = QImage(
                decoded->pixels.data(), decoded->width, decoded->height, decoded->width * 4, QImage::Format_RGBA8888)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        return entry.image;
    }

}

void paintSymbolTile(QPainter& painter, const QRectF& box, const QString& symbol, const QColor& tint)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawPath(roundedRect(box, box.width() * 0.28));
    double glyph = box.width() * 0.6;
    paintSymbol(painter, symbol, QRectF(box.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)), Qt::white,
        std::max(1.2, box.width() / 14));
    painter.restore();
}

void paintVMIcon(QPainter& painter, const QRectF& box, const qm::VMItem& item, bool dark)
{
    const auto& config = item.config();
    if (!config) {
        paintOSGlyph(painter, box, qm::GuestOS::linux, dark);
        return;
    }
    const auto& icon = config->appearance.icon;
    if (icon && icon->kind == qm::VMIcon::Kind::image) {
        auto image = customIcon(item.bundle().url());
        if (!image.isNull()) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setClipPath(roundedRect(box, box.width() * 0.28));
            QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            painter.drawImage(QRectF(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), image);
            painter.restore();
            return;
        }
    } else if (icon && icon->kind == qm::VMIcon::Kind::symbol) {
        auto tag = qm::primaryTagColor(*config);
        paintSymbolTile(
            painter, box, QString::fromStdString(icon->symbolName), tag ? swatch(*tag) : neutralColor(dark));
        return;
    }
    paintOSGlyph(painter, box, qm::OSGlyphFace::of(config), dark);
}

}
