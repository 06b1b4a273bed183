#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace tarnwell {

// The one target of every help-link item: opens the item's link with the desktop's URL opener.
class LinkOpener : public QObject {
    Q_OBJECT
public:
    static LinkOpener& shared();
    // Opens the link the item carries as its data; an item without a link does nothing.
    void open(QAction* sender);

private:
    LinkOpener() = default;
};

// The help links of TarnwellApp's identity, each opening its page, with a separator before each
// link that starts a section.
namespace TarnwellHelpMenuItems {
    void addTo(QMenu* menu);
}

namespace TarnwellHelpMenu {
    // A new menu titled `title` carrying the help links, for the caller to add as a submenu. It is
    // built once and does not follow later changes of the identity.
    QMenu* makeMenuItem(const QString& title, QWidget* parent = nullptr);
}

}
