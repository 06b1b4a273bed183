#include "Quillmoor/Shell/MainMenu.h"

#include "Platform/Core/Preferences.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/RevealInFiles.h"
#include "Quillmoor/Shell/WindowFrame.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/Shell/TroubleshootingGuide.h"

#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <algorithm>

namespace quillmoor {

ShelfLayoutChoice& ShelfLayoutChoice::shared()
{
    static ShelfLayoutChoice choice;
    return choice;
}

void ShelfLayoutChoice::choose(qm::Preferences& store, qm::ShelfLayout layout)
{
    store.setValue(qm::AppPreferences::layoutKey, std::string(qm::toString(layout)));
    Q_EMIT chosen(layout);
}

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
    hooked(file, QString::fromUtf8(qm::ExtrasMenu::importArchiveTitle), actions.importArchive);
    file->addSeparator();
    // Ctrl+Alt where a Mac uses Control-Command: the desktop keeps Super chords for itself, and
    // Ctrl+Shift+S and Ctrl+Alt+R are the snapshot and throw-away run.
    auto* screenshot = file->addAction(QStringLiteral("Take Screenshot"));
    screenshot->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+S")));
    auto* recording = file->addAction(QStringLiteral("Start Recording"));
    recording->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+S")));
    auto showCapture = [](QAction* action, const std::function<qm::ExtrasMenu::CaptureEntry()>& entry,
                           const std::function<void()>& run) {
        auto now = entry ? entry() : qm::ExtrasMenu::CaptureEntry {};
        if (!now.title.empty())
            action->setText(QString::fromStdString(now.title));
        action->setEnabled(now.enabled && bool(run));
        return action->isEnabled();
    };
    auto refreshCapture = [=] {
        showCapture(screenshot, actions.screenshotEntry, actions.takeScreenshot);
        showCapture(recording, actions.recordingEntry, actions.toggleRecording);
    };
    refreshCapture();
    QObject::connect(file, &QMenu::aboutToShow, file, refreshCapture);
    QObject::connect(qApp, &QApplication::focusChanged, file, refreshCapture);
    QObject::connect(screenshot, &QAction::triggered, [=] {
        if (showCapture(screenshot, actions.screenshotEntry, actions.takeScreenshot))
            actions.takeScreenshot();
    });
    QObject::connect(recording, &QAction::triggered, [=] {
        // Whether it records is read again now, so a stale title still toggles the right way.
        if (showCapture(recording, actions.recordingEntry, actions.toggleRecording))
            actions.toggleRecording();
    });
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
    auto show
        = [grid, list](qm::ShelfLayout layout) { (layout == qm::ShelfLayout::list ? list : grid)->setChecked(true); };
    show(qm::AppPreferences::layout(store));
    QObject::connect(&ShelfLayoutChoice::shared(), &ShelfLayoutChoice::chosen, view, show);
    QObject::connect(
        grid, &QAction::triggered, [&store] { ShelfLayoutChoice::shared().choose(store, qm::ShelfLayout::grid); });
    QObject::connect(
        list, &QAction::triggered, [&store] { ShelfLayoutChoice::shared().choose(store, qm::ShelfLayout::list); });
    view->addSeparator();
    // The library's inspector; in other windows, which have none, the item is off.
    auto* inspector = view->addAction(QStringLiteral("Hide Inspector"));
    inspector->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+I")));
    QPointer<LibraryWindow> inspected = qobject_cast<LibraryWindow*>(bar->window());
    if (inspected && !inspected->inspector())
        inspected = nullptr;
    inspector->setEnabled(inspected != nullptr);
    auto followInspector = [inspector, inspected] {
        inspector->setText(inspected && !inspected->showsInspector() ? QStringLiteral("Show Inspector")
                                                                     : QStringLiteral("Hide Inspector"));
    };
    followInspector();
    QObject::connect(view, &QMenu::aboutToShow, inspector, followInspector);
    QObject::connect(inspector, &QAction::triggered, inspector, [inspected, followInspector] {
        if (inspected)
            inspected->setShowsInspector(!inspected->showsInspector());
        followInspector();
    });
    view->addSeparator();
    // F11, as Linux desktops have it, where a Mac uses Control-Command-F.
    auto* fullScreen = view->addAction(QStringLiteral("Enter Full Screen"));
    fullScreen->setShortcut(Qt::Key_F11);
    QObject::connect(fullScreen, &QAction::triggered, bar, [bar] {
        auto* window = bar->window();
        if (window->isFullScreen())
            window->showNormal();
        else
            window->showFullScreen();
    });
    QObject::connect(view, &QMenu::aboutToShow, fullScreen, [bar, fullScreen] {
        fullScreen->setText(
            bar->window()->isFullScreen() ? QStringLiteral("Exit Full Screen") : QStringLiteral("Enter Full Screen"));
    });

    if (actions.addMachineMenu)
        actions.addMachineMenu(bar);

    auto* window = bar->addMenu(QStringLiteral("&Window"));
    auto* minimise = window->addAction(QStringLiteral("Minimize"));
    minimise->setShortcut(Qt::CTRL | Qt::Key_M);
    QObject::connect(minimise, &QAction::triggered, bar, [bar] { bar->window()->showMinimized(); });
    auto* close = window->addAction(QStringLiteral("Close Window"));
    close->setShortcut(Qt::CTRL | Qt::Key_W);
    QObject::connect(close, &QAction::triggered, bar, [bar] { bar->window()->close(); });
    window->addSeparator();
    auto* switcher = hooked(window, QStringLiteral("VM Switcher"), actions.showSwitcher);
    // The stored chord can change in Settings: read it again each time the menu opens.
    auto followChord
        = [switcher, chord = actions.switcherShortcut] { switcher->setShortcut(chord ? chord() : QKeySequence()); };
    followChord();
    QObject::connect(window, &QMenu::aboutToShow, switcher, followChord);
    window->addSeparator();
    auto* library = hooked(window, QStringLiteral("Library"), actions.showLibrary);
    library->setCheckable(true);
    // The open windows, listed afresh each time the menu opens; the bar's own is ticked. The
    // library window is the Library item above, not listed again under its title.
    auto* openWindows = new QActionGroup(window);
    auto isLibrary = [](const QWidget* widget) { return widget->objectName() == QStringLiteral("library"); };
    QObject::connect(window, &QMenu::aboutToShow, window, [bar, window, openWindows, library, isLibrary] {
        for (auto* action : openWindows->actions())
            delete action;
        library->setChecked(isLibrary(bar->window()));
        QList<QWidget*> listed;
        for (auto* widget : QApplication::topLevelWidgets()) {
            auto type = widget->windowType();
            bool regular = type == Qt::Window || type == Qt::Dialog;
            if (regular && widget->isVisible() && !widget->windowTitle().isEmpty()
                && !widget->windowFlags().testFlag(Qt::FramelessWindowHint) && !isLibrary(widget))
                listed << widget;
        }
        std::sort(listed.begin(), listed.end(),
            [](QWidget* a, QWidget* b) { return a->windowTitle().localeAwareCompare(b->windowTitle()) < 0; });
        for (auto* shown : listed) {
            auto* action = window->addAction(shown->windowTitle());
            action->setCheckable(true);
            action->setChecked(shown == bar->window());
            openWindows->addAction(action);
            QObject::connect(action, &QAction::triggered, window, [target = QPointer<QWidget>(shown)] {
                if (target)
                    WindowFrame::bringForward(*target);
            });
        }
    });

    auto* help = bar->addMenu(QStringLiteral("&Help"));
    auto* guide = help->addAction(QStringLiteral("Quillmoor Guide"));
    guide->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash);
    QObject::connect(guide, &QAction::triggered, [] { openWebPage(qm::QuillmoorHelpLinks::guideURL(std::nullopt)); });
    hooked(help, QStringLiteral("Troubleshooting"), actions.showTroubleshooting);
    hooked(help, QStringLiteral("Keyboard Shortcuts"), actions.showKeyboardShortcuts);
    hooked(help, QString::fromUtf8(qm::ExtrasMenu::welcomeTitle), actions.showWelcome);
    help->addSeparator();
    hooked(help, QStringLiteral("Report a Problem…"), actions.showProblemReport);
    // The desktop has no application menu: About lives at the end of Help.
    help->addSeparator();
    hooked(help, QStringLiteral("About Quillmoor"), actions.showAbout)->setMenuRole(QAction::AboutRole);
    // Follows the updater each time the menu opens: off while no check can start.
    auto* updates = hooked(help, QStringLiteral("Check for Updates\u2026"), actions.checkForUpdates);
    updates->setMenuRole(QAction::ApplicationSpecificRole);
    auto followUpdater = [updates, can = actions.canCheckForUpdates, check = actions.checkForUpdates] {
        updates->setEnabled(check && can && can());
    };
    followUpdater();
    QObject::connect(help, &QMenu::aboutToShow, updates, followUpdater);
}

}
