#pragma once

#include "QuillmoorKit/Shell/StatusMenu.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>

class QSystemTrayIcon;
class QTimer;

namespace quillmoor {

// The status item in the desktop's tray and its menu, rebuilt from the menu's data each time it
// opens and again while it is open whenever the icon is refreshed. Where the desktop has no tray
// the item behaves as hidden.
class StatusMenuController : public QObject {
public:
    struct Sources {
        std::function<std::vector<qm::StatusMenu::VMFacts>()> vms;
        std::function<qm::StatusMenu::Context()> context;
        std::function<void(qm::StatusMenu::Command, const std::optional<qm::UUID>&)> perform;
        // The help links' submenu, filled by whoever owns them; left empty when unset.
        std::function<void(QMenu*)> fillHelp;
        // Entries that follow the VMs' (the remote machines), appended by whoever owns them.
        std::function<void(QMenu*)> addAfterVMs;
    };

    explicit StatusMenuController(Sources sources, QObject* parent = nullptr);
    ~StatusMenuController() override;

    // Shown where the desktop has a tray; asked to show before a tray comes up, it shows once one does.
    void setVisible(bool visible);
    bool isVisible() const { return m_tray != nullptr; }
    // Told when the item comes or goes.
    std::function<void()> visibilityChanged;
    // Redraws the icon and tooltip for the number of active VMs, only when something changed.
    void refreshIcon(int activeCount);
    void setPendingUpdate(bool pending);
    void rebuildMenu();
    QMenu* menu() const { return m_menu; }
    QString toolTip() const { return m_toolTip; }

    // Whether the desktop offers a tray at all; tests replace it.
    static inline std::function<bool()> trayAvailable;
    static bool desktopHasTray();
    // An 8 by 8 point dot in a tone's colour.
    static QIcon statusDot(qm::VMStatus::Tone tone, bool dark);
    static QIcon packageIcon(int activeCount, bool pendingUpdate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(QMenu* menu, const std::vector<qm::StatusMenu::Item>& items, bool alternates);

    Sources m_sources;
    // The menu may own this controller (the snapshots do), so it is only deleted while it lives.
    QMenu* m_menu;
    QPointer<QObject> m_menuAlive;
    QSystemTrayIcon* m_tray = nullptr;
    // Asks again for a tray while the item should show and none is there.
    QTimer* m_trayWatch = nullptr;
    bool m_isMenuOpen = false;
    int m_shownActiveCount = -1;
    bool m_hasPendingUpdate = false;
    bool m_shownPendingUpdate = false;
    int m_activeCount = 0;
    QString m_toolTip;
};

}
