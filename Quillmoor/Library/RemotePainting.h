#pragma once

#include "QuillmoorKit/RemoteMachines/RemoteProvider.h"

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

// The pictures of a remote machine on the shelf and in the inspector.
namespace quillmoor::RemotePainting {

// The slate of the badge square and the screen's symbol.
QColor iconColor(bool dark);
QColor screenColor(bool dark);
QString symbolName(qm::RemoteProvider provider);
// The provider's symbol, with our own artwork where the kit has none.
void paintSymbol(QPainter& painter, qm::RemoteProvider provider, const QRectF& box, const QColor& color, double weight);
// The provider's symbol at 16 points in `ink`, for menus and pickers.
QIcon symbolIcon(qm::RemoteProvider provider, const QColor& ink);
// The provider's symbol in white on a rounded slate square.
void paintGlyph(QPainter& painter, const QRectF& box, qm::RemoteProvider provider, bool dark);
// A 1.6 : 1 screen that fits `bounds`, with the provider's symbol at its centre.
void paintScreen(QPainter& painter, const QRectF& bounds, double radius, qm::RemoteProvider provider, bool dark);

}
