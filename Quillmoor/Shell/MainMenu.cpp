#include "Quillmoor/Shell/MainMenu.h"

#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/Shell/TroubleshootingGuide.h"

#include <QActionGroup>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

namespace quillmoor {

void buildMainMenu(QMenuBar* bar, qm::Preferences& store, const MainMenuActions& actions)
{
    auto* file = bar->addMenu(QStringLiteral("&File"));
    auto hooked = [](QMenu* menu, const QString& title, const std::function<void()>& hook) {
        auto* action = menu->addAction(title);
        action->setEnabled(bool(hook));
        QObject::connect(action, &QAction::triggered, [hook] {
            if (hook)
                hook();
        });
        return action;
    };
    hooked(file, QStringLiteral("New VM…"), actions.newVM)->setShortcut(Qt::CTRL | Qt::Key_N);
    hooked(file, QStringLiteral("New Remote Machine…"), actions.newRemoteMachine);
    hooked(file, QStringLiteral("Import…"), actions.importVMs)->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_I);
    file->addSeparator();
    auto* settings = file->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(Qt::CTRL | Qt::Key_Comma);
    settings->setMenuRole(QAction::PreferencesRole);
    QObject::connect(settings, &QAction::triggered, [show = actions.showSettings] {
        if (show)
            show();
    });
    file->addSeparator();
    auto* quit = file->addAction(QStringLiteral("Quit Quillmoor"));
    quit->setShortcut(Qt::CTRL | Qt::Key_Q);
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, [quitNow = actions.quit] {
        if (quitNow)
            quitNow();
    });

    auto* edit = bar->addMenu(QStringLiteral("&Edit"));
    hooked(edit, QStringLiteral("Find…"), actions.find)->setShortcut(Qt::CTRL | Qt::Key_F);

    auto* view = bar->addMenu(QStringLiteral("&View"));
    auto* group = new QActionGroup(view);
    group->setExclusive(true);
    auto* grid = view->addAction(QStringLiteral("as Grid"));
    grid->setShortcut(Qt::CTRL | Qt::Key_1);
    auto* list = view->addAction(QStringLiteral("as List"));
    list->setShortcut(Qt::CTRL | Qt::Key_2);
    for (auto* action : { grid, list }) {
        action->setCheckable(true);
        group->addAction(action);
    }
    (qm::AppPreferences::layout(store) == qm::ShelfLayout::list ? list : grid)->setChecked(true);
    QObject::connect(grid, &QAction::triggered, [&store] { store.setValue(qm::AppPreferences::layoutKey, "grid"); });
    QObject::connect(list, &QAction::triggered, [&store] { store.setValue(qm::AppPreferences::layoutKey, "list"); });

    if (actions.addMachineMenu)
        actions.addMachineMenu(bar);

    auto* help = bar->addMenu(QStringLiteral("&Help"));
    auto* guide = help->addAction(QStringLiteral("Quillmoor Guide"));
    guide->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash);
    QObject::connect(guide, &QAction::triggered, [] {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(qm::QuillmoorHelpLinks::guideURL(std::nullopt))));
    });
    hooked(help, QStringLiteral("Troubleshooting"), actions.showTroubleshooting);
    help->addSeparator();
    hooked(help, QStringLiteral("Report a Problem…"), actions.showProblemReport);
    // The desktop has no application menu: About lives at the end of Help.
    help->addSeparator();
    hooked(help, QStringLiteral("About Quillmoor"), actions.showAbout)->setMenuRole(QAction::AboutRole);
}

}
