#pragma once

#include <QIcon>

namespace quillmoor {

// The application's icon, drawn: a shipping box on the accent (the desktop file's SVG draws the same).
QIcon appIcon();

}
