#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/VMAppearance.h"
#include "QuillmoorKit/Rules/VMStatus.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Shelf/VMPresentation.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

class QPainter;
class QWidget;

// The shelf's small pictures, drawn by free functions so the grid, the list, the preview and the
// inspector share them.
namespace quillmoor::ShelfPainting {

// #4A5568 light, #A3B1C6 dark.
QColor neutralColor(bool dark);
QColor screenBackground(bool dark);
QColor toneColor(qm::VMStatus::Tone tone, bool dark);
QColor swatch(qm::TagColor color);
// The theme hairline: text at 0.16 (0.45 with increased contrast).
QColor hairline(const QWidget* widget);

// A decoded screen picture as an image; converted once per picture and kept, faded copies too.
QImage thumbnailImage(const std::shared_ptr<const qm::VMThumbnail>& thumbnail, double saturation);
// Makes the library's items decode their pictures with Qt, away from the main thread. Once.
void installThumbnailDecoder();
// Decodes a thumbnail file (any thread).
std::shared_ptr<const qm::VMThumbnail> decodeThumbnail(const std::filesystem::path& file);

void paintProgressRing(QPainter& painter, const QRectF& box, std::optional<double> fraction, bool dark,
    const QColor& secondaryText, double spinnerPhase = 0);
void paintOSGlyph(QPainter& painter, const QRectF& box, const qm::OSGlyphFace& face, bool dark);
// The system's plain badge, for places that know no distribution.
void paintOSGlyph(QPainter& painter, const QRectF& box, qm::GuestOS guest, bool dark);
// The pill's size for its label; empty when there is none.
QSizeF pillSize(const qm::VMPresentation& shown);
// The pill, on `backing` first where it lies over a picture rather than the card.
void paintStatePill(QPainter& painter, const QPointF& topLeft, const qm::VMPresentation& shown, bool dark,
    const QColor& secondaryText, std::optional<QColor> backing = std::nullopt);
// Whether a name row of `width` keeps the whole name beside the whole pill (`gap` apart).
bool pillFitsBeside(const qm::VMPresentation& shown, double nameWidth, double gap, double width);
void paintBoxScreen(QPainter& painter, const QRectF& rect, double radius, const qm::VMPresentation& shown,
    const std::shared_ptr<const qm::VMThumbnail>& thumbnail, const qm::OSGlyphFace& glyph, bool dark,
    const QColor& secondaryText);
// A symbol drawn white on a rounded square of `tint`.
void paintSymbolTile(QPainter& painter, const QRectF& box, const QString& symbol, const QColor& tint);
// The VM's icon: a custom image, a chosen symbol on its tint, or the guest's glyph.
void paintVMIcon(QPainter& painter, const QRectF& box, const qm::VMItem& item, bool dark);
// The largest 16:10 rectangle inside `bounds`, centred.
QRectF screenRect(const QRectF& bounds);

}
