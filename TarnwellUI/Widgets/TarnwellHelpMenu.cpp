/*
 * Fills menus with the help links and opens the chosen one in the desktop's browser. Each item
 * carries its address as data, and a single shared LinkOpener reads it back when the item is
 * triggered.
 */
#include "TarnwellUI/Widgets/TarnwellHelpMenu.h"

#include "TarnwellUI/Widgets/TarnwellHelpLinks.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>

namespace tarnwell {

LinkOpener& LinkOpener::shared()
{
    static LinkOpener opener;
    return opener;
}

void LinkOpener::open(QAction* sender)
{
    if (!sender)
        return;
    auto value = sender->data();
    // Only a real QUrl counts: an address stored as a string is ignored, not converted.
    if (value.typeId() != QMetaType::QUrl)
        return;
    // A page the desktop can't open is not worth a message.
    QDesktopServices::openUrl(value.toUrl());
}

void TarnwellHelpMenuItems::addTo(QMenu* menu)
{
    auto& opener = LinkOpener::shared();
    for (auto& link : TarnwellHelpLink::links(TarnwellApp::appID, TarnwellApp::appName)) {
        if (link.startsSection)
            menu->addSeparator();
        auto* item = menu->addAction(link.title);
        item->setData(link.url);
        QObject::connect(item, &QAction::triggered, &opener, [item, &opener] { opener.open(item); });
    }
}

// With a null parent the caller owns the menu and has to delete it.
QMenu* TarnwellHelpMenu::makeMenuItem(const QString& title, QWidget* parent)
{
    auto* menu = new QMenu(title, parent);
    TarnwellHelpMenuItems::addTo(menu);
    return menu;
}

}
