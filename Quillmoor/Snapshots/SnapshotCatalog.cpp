#include "Quillmoor/Snapshots/SnapshotCatalog.h"

#include "Platform/Core/Preferences.h"
#include "Quillmoor/Library/DownloadsPane.h"
#include "Quillmoor/Library/InspectorView.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/QuickPreview.h"
#include "Quillmoor/Library/SampleLibrary.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "Quillmoor/Shell/SwitcherView.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassCatalog.h"
#include "TarnwellUI/Widgets/TarnwellAppearanceSettings.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"
#include "TarnwellUI/Widgets/TarnwellPill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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

    // The library window over a sample library; the sample lives as long as the window.
    LibraryWindow* sampleLibrary(SampleLibrary::Contents contents, const char* selected, bool list = false,
        std::optional<qm::SidebarItem> page = std::nullopt, const char* search = nullptr)
    {
        auto* sample = new SampleLibrary(contents);
        LibraryHooks hooks;
        hooks.showSettings = [](const std::shared_ptr<qm::VMItem>&) {};
        hooks.setNotes = [](const std::string&, const std::shared_ptr<qm::VMItem>&) {};
        auto* window = new LibraryWindow(sample->model(), hooks);
        sample->setParent(window);
        buildMainMenu(window->menuBar(), sample->preferences(), {});
        window->setLayout(list ? qm::ShelfLayout::list : qm::ShelfLayout::grid);
        if (selected)
            if (auto item = sample->named(selected))
                sample->model()->setSelection(item->id());
        if (page)
            window->setSidebarSelection(page);
        if (search)
            window->searchField()->setText(QString::fromUtf8(search));
        sample->settle();
        return window;
    }

    QWidget* preview()
    {
        auto* sample = new SampleLibrary(SampleLibrary::Contents::sample);
        auto item = sample->named("Work Desktop");
        auto* dialog = new QuickPreview(sample->model(), item);
        sample->setParent(dialog);
        dialog->setWindowFlags(Qt::Widget);
        return dialog;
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
        { QStringLiteral("LibraryGrid"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Work Desktop"); }, { "nord", "paper" } },
        { QStringLiteral("LibraryList"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Build Server", true); }, {} },
        { QStringLiteral("LibraryEmpty"), QStringLiteral("Quillmoor"), 1100, 700,
            [] { return sampleLibrary(SampleLibrary::Contents::empty, nullptr); }, {} },
        { QStringLiteral("LibraryDamaged"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Old Lab", true); }, {} },
        { QStringLiteral("LibraryInstalling"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Fedora Workstation"); }, {} },
        { QStringLiteral("LibraryPaused"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Alpine Edge", true); }, {} },
        { QStringLiteral("LibraryTag"), QStringLiteral("Work"), 1200, 760,
            [] {
                return sampleLibrary(
                    SampleLibrary::Contents::sample, "Windows 11", false, qm::SidebarItem::forTag("Lab"));
            },
            {} },
        { QStringLiteral("LibraryNoResults"), QStringLiteral("Quillmoor"), 1100, 700,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, nullptr, false, std::nullopt, "zeppelin"); },
            {} },
        { QStringLiteral("LibraryDownloads"), QStringLiteral("Downloads"), 1100, 700,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, nullptr, false, qm::SidebarItem::downloads()); },
            {} },
        { QStringLiteral("QuickPreview"), QStringLiteral("Work Desktop"), 752, 520, preview, {} },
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
    };
}

}
