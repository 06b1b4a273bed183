#include "Quillmoor/Snapshots/SnapshotCatalog.h"

#include "Platform/Core/Preferences.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "Quillmoor/Shell/SwitcherView.h"
#include "Quillmoor/VMWindow/VMWindowSamples.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassCatalog.h"
#include "TarnwellUI/Widgets/TarnwellAppearanceSettings.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"
#include "TarnwellUI/Widgets/TarnwellPill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;

namespace {

    QWidget* components()
    {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        column->addWidget(new TarnwellSectionHeader(QStringLiteral("Buttons")));
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new TarnwellButton(QStringLiteral("Start"), TarnwellButton::Kind::prominent));
        buttons->addWidget(new TarnwellButton(QStringLiteral("Settings"), TarnwellButton::Kind::quiet));
        auto* disabled = new TarnwellButton(QStringLiteral("Disabled"), TarnwellButton::Kind::prominent);
        disabled->setEnabled(false);
        buttons->addWidget(disabled);
        buttons->addSpacing(8);
        buttons->addWidget(new TarnwellPill(QStringLiteral("Running"), QStringLiteral("play.fill"), true));
        buttons->addWidget(new TarnwellPill(QStringLiteral("Stopped")));
        buttons->addWidget(new TarnwellPulseDot(QColor(0x30, 0xD1, 0x58), 8));
        buttons->addStretch(1);
        column->addLayout(buttons);
        auto* cards = new QHBoxLayout;
        for (auto [title, detail] :
            { std::pair { "Work Desktop", "4 cores · 8 GB" }, { "Scratch", "2 cores · 4 GB" } }) {
            auto* card = new TarnwellCard(true, 14);
            auto* name = new QLabel(QString::fromUtf8(title));
            name->setFont(TarnwellType::font(TarnwellType::Style::headline));
            card->contentLayout()->addWidget(name);
            card->contentLayout()->addWidget(new QLabel(QString::fromUtf8(detail)));
            cards->addWidget(card);
        }
        column->addLayout(cards);
        auto* empty = new TarnwellEmptyState(QStringLiteral("shippingbox"), QStringLiteral("No VMs Yet"),
            QStringLiteral("Create a VM from an installer or import one you already have. It shows up here."));
        empty->actionsLayout()->addWidget(
            new TarnwellButton(QStringLiteral("New VM…"), TarnwellButton::Kind::prominent));
        column->addWidget(empty, 1);
        return page;
    }

    QWidget* appearance(TarnwellThemeStore& store)
    {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(20, 20, 20, 20);
        column->addWidget(new TarnwellAppearanceSettings(store));
        column->addStretch(1);
        return page;
    }

}

namespace {

    qm::UUID uuid(int n)
    {
        char text[37];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
        return *qm::UUID::parse(text);
    }

    QWidget* switcher(bool empty)
    {
        auto* view = new SwitcherView;
        if (!empty) {
            using K = qm::SwitcherEntry::Kind;
            view->setEntries(qm::SwitcherList::sorted({ { uuid(1), "Work Desktop", K::running, {}, false },
                                 { uuid(2), "Nightly Build Server With A Long Name", K::paused, {}, false },
                                 { uuid(3), "Test Rig", K::suspended, {}, false },
                                 { uuid(4), "Scratch copy", K::running, {}, true } }),
                1);
        }
        return view;
    }

    QWidget* library()
    {
        static qm::MemoryPreferences store;
        auto* window = new LibraryWindow;
        buildMainMenu(window->menuBar(), store, {});
        return window;
    }

    QWidget* settings(TarnwellThemeStore& themes)
    {
        static qm::MemoryPreferences store;
        auto* window = new SettingsWindow(store, themes);
        window->setWindowFlags(Qt::Widget);
        return window;
    }

}

std::vector<Snapshot> snapshotCatalog(TarnwellThemeStore& store)
{
    auto four = SwitcherView::panelSize(4);
    auto none = SwitcherView::panelSize(0);
    return {
        { QStringLiteral("Library"), QStringLiteral("Quillmoor"), 1100, 700, library, { "nord", "paper" } },
        { QStringLiteral("SettingsGeneral"), QStringLiteral("Settings"), 520, 640, [&store] { return settings(store); },
            { "rose-pine", "midnight" } },
        { QStringLiteral("Switcher"), QString(), four.width(), four.height(), [] { return switcher(false); },
            { "solarized-light" } },
        { QStringLiteral("SwitcherEmpty"), QString(), none.width(), none.height(), [] { return switcher(true); }, {} },
        { QStringLiteral("GlassGallery"), QStringLiteral("Glass"), 640, 760, [] { return new SoftGlassCatalog; },
            { "nord", "paper" } },
        { QStringLiteral("Components"), QStringLiteral("Components"), 620, 560, components,
            { "rose-pine", "midnight" } },
        { QStringLiteral("AppearanceSettings"), QStringLiteral("Appearance"), 520, 360,
            [&store] { return appearance(store); }, { "graphite", "solarized-dark" } },
        { QStringLiteral("VMWindowStopped"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("stopped")); }, {} },
        { QStringLiteral("VMWindowStarting"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("starting")); }, {} },
        { QStringLiteral("VMWindowStartProblem"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("problem")); }, { "nord" } },
        { QStringLiteral("VMWindowInstaller"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("installer")); }, {} },
    };
}

}
