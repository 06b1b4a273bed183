#include "Quillmoor/Shell/AboutWindow.h"

#include "Quillmoor/Shell/AppIcon.h"
#include "TarnwellUI/Widgets/TarnwellAboutView.h"
#include "TarnwellUI/Widgets/TarnwellHelpLinks.h"

#include <QVBoxLayout>

namespace quillmoor {

// Looks up the site root once, at construction, and leaves the rest to the other constructor.
AboutWindow::AboutWindow(QWidget* parent)
    : AboutWindow(tarnwell::TarnwellLinks::siteRoot(), parent)
{
}

AboutWindow::AboutWindow(const std::optional<QString>& siteRoot, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Quillmoor"));
    // A panel of one size: a title and a close button, nothing to maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    tarnwell::TarnwellBundleInfo info { QUILLMOOR_VERSION, std::nullopt, copyright };
    column->addWidget(new tarnwell::TarnwellAboutView(
        QStringLiteral("Quillmoor"), QString::fromUtf8(descriptor), info, appIcon(), siteRoot, this));
    // The panel's size hint decides the window's size, so the user can't resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

}
