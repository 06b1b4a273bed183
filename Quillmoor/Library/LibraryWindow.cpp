/*
 * Builds the library's main window and joins its parts to the app model: a sidebar, a stack of
 * detail pages and an inspector in a splitter, under a toolbar. A choice in the sidebar, the
 * search field or the sort menu ends in updateDetail, which turns it into a query for the shelf
 * and picks the page to show. The selected VM or remote machine is kept in the model; the shelf
 * writes it there, and selectionChanged carries it back to the shelf and the inspectors. Commands
 * on a VM go through the model or through m_hooks, whose empty entries are filled before the
 * widgets that take them are made. The set methods store a preference and the matching show
 * methods only display one, so the constructor can restore state without writing.
 */
#include "Quillmoor/Library/LibraryWindow.h"

#include "Quillmoor/Archives/ArchiveImportSheetView.h"
#include "Quillmoor/Library/DeletionNoticeView.h"
#include "Quillmoor/Library/DownloadsPane.h"
#include "Quillmoor/Library/ImportActivityCapsule.h"
#include "Quillmoor/Library/InspectorView.h"
#include "Quillmoor/Library/LibrarySidebarView.h"
#include "Quillmoor/Library/QuickPreview.h"
#include "Quillmoor/Library/RemoteLaunch.h"
#include "Quillmoor/Library/RemoteMachineActions.h"
#include "Quillmoor/Library/RemoteMachineInspector.h"
#include "Quillmoor/Library/RemoteReachability.h"
#include "Quillmoor/Library/RunInTurn.h"
#include "Quillmoor/Library/ShelfModel.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Library/ShelfView.h"
#include "Quillmoor/Library/SnapshotsLibraryView.h"
#include "Quillmoor/Library/SnapshotsTab.h"
#include "Quillmoor/ShareArchive/ReclaimDiskSpaceView.h"
#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "Quillmoor/Shell/RevealInFiles.h"
#include "Quillmoor/Storage/StorageView.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/AppModel/ForeignImports.h"
#include "QuillmoorKit/AppModel/ShareSession.h"
#include "QuillmoorKit/AppModel/TagsAndIcons.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Shelf/ShelfFacts.h"
#include "QuillmoorKit/Shelf/ShelfMenu.h"
#include "QuillmoorKit/Shell/ManageMenu.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"

#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace quillmoor {

using namespace tarnwell;

namespace {

    // Draws at twice the size for sharp edges on dense screens: the pixmap has 36 by 36 pixels,
    // but with a ratio of 2 the painter works in 18 by 18 units, and the symbol fills 16 of them
    // with a margin of 1 on each side.
    QIcon symbolIcon(const QString& name, const QWidget* widget)
    {
        QPixmap pixmap(QSize(18, 18) * 2);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintSymbol(painter, name, QRectF(1, 1, 16, 16), themeColor(widget, ThemeToken::textSecondary), 1.5);
        // The painter has to let go of the pixmap before the icon takes its copy.
        painter.end();
        return QIcon(pixmap);
    }

    // The dynamic property that holds a button's symbol name. An icon is finished pixels in one
    // colour, so SymbolFollower needs the name to draw it again, and LayoutSegment paints from the
    // name directly.
    constexpr const char* symbolProperty = "librarySymbol";

    // Stores the name along with the icon. A toolbar button given its icon by setIcon alone would
    // be skipped by SymbolFollower and keep its old colour after a theme change.
    void setSymbol(QToolButton* button, const QString& name, const QWidget* inkFrom)
    {
        button->setProperty(symbolProperty, name);
        button->setIcon(symbolIcon(name, inkFrom));
    }

    // The toolbar's symbols take the text colour of the appearance they were drawn in: they are
    // drawn again when it changes, or a window turned dark keeps dark symbols on its dark bar.
    class SymbolFollower : public QObject {
    public:
        // The bar is parent and watched object in one, so the filter lives exactly as long as the
        // bar and needs no owner elsewhere.
        explicit SymbolFollower(QWidget* bar)
            : QObject(bar)
        {
            bar->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // The search for buttons goes through all levels below the bar, so the two segments
            // nested in the layout picker are found as well. Buttons without the property, such as
            // those Qt adds to a toolbar itself, have an empty name and are left alone.
            if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
                for (auto* button : watched->findChildren<QToolButton*>())
                    if (auto name = button->property(symbolProperty).toString(); !name.isEmpty())
                        button->setIcon(symbolIcon(name, static_cast<QWidget*>(watched)));
            // The event is only observed: returning true here would keep the bar from handling its
            // own palette or style change.
            return false;
        }
    };

    // One segment of the toolbar's layout picker. The style sinks a checked button into a darker
    // shade of the button colour, which on a dark bar makes the other segment look chosen; the
    // chosen one takes the theme's selection fill and the text colour instead.
    class LayoutSegment : public QToolButton {
    public:
        explicit LayoutSegment(QWidget* parent)
            : QToolButton(parent)
        {
            // Repainted as the pointer comes and goes, for the hover fill.
            setAttribute(Qt::WA_Hover);
        }

    protected:
        // Replaces the style's painting completely, so the icon set by setSymbol is not what shows
        // here: the symbol is drawn from its name with the ink that fits the state, which also
        // makes it follow the theme at each repaint.
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            if (isChecked() || underMouse()) {
                // The chosen segment gets the full fill and a merely hovered one half of its
                // opacity: a fill with alpha 0.8 is drawn at 0.4 under the pointer. A segment that
                // is both chosen and hovered counts as chosen.
                QColor fill = AppColors::selectedSegmentColor(this);
                if (!isChecked())
                    fill.setAlphaF(fill.alphaF() * 0.5f);
                painter.setPen(Qt::NoPen);
                painter.setBrush(fill);
                painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4, 4);
            }
            QRectF symbol(QPointF(), QSizeF(16, 16));
            symbol.moveCenter(QRectF(rect()).center());
            auto ink = isChecked() ? ThemeToken::text : ThemeToken::textSecondary;
            paintSymbol(painter, property(symbolProperty).toString(), symbol, themeColor(this, ink), 1.5);
            // Inside the picker's outline, which would clip a ring drawn around it.
            if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange))
                strokeInside(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 5, tintOf(this), 2);
        }
    };

    // The layout picker's two segments inside one outline.
    class LayoutPicker : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            paintHairlineOutline(painter, this, 6);
        }
    };

    // The shelf's placeholder for a library without any VM.
    class EmptyShelf : public QWidget {
    public:
        // Lays out the art, the title, the message and one button per guest system on offer. Linux
        // has a button in each case, while macOS and Windows depend on the offer. The message gets
        // its colour in showEvent and eventFilter, not here.
        EmptyShelf(const qm::EmptyShelfOffer& offer, std::function<void(qm::GuestOS)> request, QWidget* parent)
            : QWidget(parent)
        {
            setObjectName(QStringLiteral("emptyShelf"));
            auto* column = new QVBoxLayout(this);
            column->setContentsMargins(24, 24, 24, 24);
            column->setSpacing(24);
            column->addStretch(1);
            auto* art = new QWidget(this);
            art->setFixedSize(200, 80);
            // The art is a plain widget painted from outside, through this object's event filter,
            // which spares it a class of its own. The filter recognises it by m_art.
            art->installEventFilter(this);
            m_art = art;
            column->addWidget(art, 0, Qt::AlignHCenter);
            auto* title = new QLabel(QStringLiteral("An Empty Shelf"), this);
            title->setFont(TarnwellType::font(TarnwellType::Style::title2));
            title->setAlignment(Qt::AlignCenter);
            m_message = new QLabel(QString::fromStdString(offer.message), this);
            m_message->setAlignment(Qt::AlignCenter);
            m_message->setWordWrap(true);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(8);
            texts->addWidget(title);
            texts->addWidget(m_message);
            column->addLayout(texts);
            auto* buttons = new QHBoxLayout;
            buttons->setSpacing(12);
            buttons->addStretch(1);
            // The helper itself captures by reference and is used only inside this constructor.
            // The click handler outlives it, so it takes its own copies of the callback and the
            // guest.
            auto add = [&](const char* text, qm::GuestOS guest, bool prominent) {
                auto* button = new TarnwellButton(QString::fromUtf8(text),
                    prominent ? TarnwellButton::Kind::prominent : TarnwellButton::Kind::quiet, this);
                connect(button, &QAbstractButton::clicked, this, [request, guest] { request(guest); });
                buttons->addWidget(button);
            };
            if (offer.macOS)
                add("New macOS VM", qm::GuestOS::macOS, false);
            add("New Linux VM", qm::GuestOS::linux, true);
            if (offer.windows)
                add("New Windows VM", qm::GuestOS::windows, false);
            buttons->addStretch(1);
            column->addLayout(buttons);
            column->addStretch(1);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Paints in the art's own coordinates, 200 by 80: the shelf board is a strip 6 high
            // along the bottom edge and the box stands centred above it, 72 + 56 / 2 = 100.
            // Returning true ends the event here, so the art's own paintEvent does not run.
            if (watched == m_art && event->type() == QEvent::Paint) {
                QPainter painter(m_art);
                painter.setRenderHint(QPainter::Antialiasing);
                bool dark = isDark(this);
                painter.setPen(Qt::NoPen);
                painter.setBrush(ShelfPainting::hairline(this));
                painter.drawPath(capsule(QRectF(0, 74, 200, 6)));
                QColor box = ShelfPainting::neutralColor(dark);
                box.setAlphaF(0.7);
                paintSymbol(painter, QStringLiteral("shippingbox"), QRectF(72, 10, 56, 56), box, 2.5);
                return true;
            }
            // The art receives the palette change like its siblings and so serves as the signal to
            // colour the message again. The filter sits on the art and not on the message, so
            // setting the message's palette does not come back here.
            if (event->type() == QEvent::PaletteChange) {
                QPalette palette = m_message->palette();
                palette.setColor(QPalette::WindowText, themeColor(this, ThemeToken::textSecondary));
                m_message->setPalette(palette);
            }
            return QWidget::eventFilter(watched, event);
        }

        // Gives the message its first secondary colour, and a fresh one each time the page is
        // brought up.
        void showEvent(QShowEvent* event) override
        {
            QPalette palette = m_message->palette();
            palette.setColor(QPalette::WindowText, themeColor(this, ThemeToken::textSecondary));
            m_message->setPalette(palette);
            QWidget::showEvent(event);
        }

    private:
        QWidget* m_art = nullptr;
        QLabel* m_message = nullptr;
    };

    // A page's background in the theme's background colour.
    class BackgroundPage : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), AppColors::pageBackgroundColor(this));
        }
    };

    // The last pixel column is the line between the sidebar and the detail pages; the splitter's
    // handle draws no such line for this pane.
    class SidebarPane : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), themeColor(this, ThemeToken::sidebar));
            painter.fillRect(QRect(width() - 1, 0, 1, height()), themeColor(this, ThemeToken::separator));
        }
    };

    // The separator takes the first pixel column. The layout put into this pane by buildContent
    // keeps a left margin of 1 so that the inspectors do not cover it.
    class InspectorPane : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), themeColor(this, ThemeToken::elevated));
            painter.fillRect(QRect(0, 0, 1, height()), themeColor(this, ThemeToken::separator));
        }
    };

}

LibraryWindow::LibraryWindow(QWidget* parent)
    : LibraryWindow(qm::AppModel::shared(), {}, parent)
{
}

// Without a model the window is only an empty frame of the right size, and none of the panes,
// toolbar or connections exist. With one, the order matters: the reclaim model comes before
// bindModelHooks, which keeps a weak pointer to it; the hooks come before buildContent, which
// hands them to the downloads pane and the inspector; and the import capsule needs m_detail from
// buildContent.
LibraryWindow::LibraryWindow(std::shared_ptr<qm::AppModel> model, LibraryHooks hooks, QWidget* parent)
    : QMainWindow(parent)
    , m_model(std::move(model))
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("library"));
    setWindowTitle(QStringLiteral("Quillmoor"));
    reveal = revealInFileManager;
    revealAfterExport = revealUnasked;
    if (!m_model) {
        auto* content = new QWidget(this);
        content->setObjectName(QStringLiteral("libraryContent"));
        content->setMinimumSize(minimumContentSize);
        setCentralWidget(content);
        resize(defaultSize);
        return;
    }
    ShelfPainting::installThumbnailDecoder();
    m_reclaim = qm::DiskReclaimModel::make(*m_model);
    bindModelHooks();
    setAcceptDrops(true);
    buildContent();
    buildToolbar();
    m_importSheet = new ArchiveImportSheetView(m_model->activity(), this);
    m_importCapsule = new ImportActivityCapsule(m_model->activity(), m_detail);
    m_reclaimSheet = new ReclaimDiskSpaceView(m_model, m_reclaim, this);
    // Exports and shares end with their archive shown in the file manager.
    if (!m_model->services.revealInFileManager)
        m_model->services.revealInFileManager
            = [window = QPointer<LibraryWindow>(this)](const std::vector<std::filesystem::path>& paths) {
                  for (const auto& path : paths)
                      if (window && window->revealAfterExport)
                          window->revealAfterExport(path);
              };
    m_model->openLibraryWindow = [window = QPointer<LibraryWindow>(this)] {
        if (window) {
            window->show();
            window->raise();
            window->activateWindow();
        }
    };
    // Coming back to the app is the moment the library may have changed on disk; reloadIfStale
    // limits how often this leads to a reading.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            reloadIfStale();
    });
    m_subscriptions.push_back(m_model->observeModel([this] {
        runInTurn(this, [this] {
            selectionChanged();
            updateDetail();
        });
    }));
    resize(defaultSize);
    // The View menus of every window choose the layout too.
    connect(&ShelfLayoutChoice::shared(), &ShelfLayoutChoice::chosen, this, &LibraryWindow::showLayout);
    // What is stored is only shown: a start that changes nothing writes nothing.
    auto& prefs = m_model->preferences();
    showLayout(qm::shelfLayoutFromString(prefs.stringValue(qm::LibrarySidebar::layoutKey, "grid")));
    // A stored sort name that is not recognised gives nullopt and falls back to sorting by name.
    // showSort also runs updateDetail, so the shelf has its first query from here on.
    showSort(
        qm::shelfSortFromString(prefs.stringValue(qm::LibrarySidebar::sortKey, "name")).value_or(qm::ShelfSort::name));
    showInspector(prefs.boolValue(qm::LibrarySidebar::showsInspectorKey, true));
    selectionChanged();
    updateDetail();
}

// Child widgets would otherwise be deleted by the base class, after this class's members, m_model
// among them, have been released. The two sheets therefore go first, by hand.
LibraryWindow::~LibraryWindow()
{
    // It watches the model's activity registry, which may go with the model below.
    delete m_importSheet;
    delete m_reclaimSheet;
    if (m_model)
        m_model->openLibraryWindow = nullptr;
}

// Each default goes only into a hook that is still empty, so hooks passed to the constructor win.
// Callers elsewhere in the window can rely on these being set once a model exists;
// newRemoteMachine, remoteMachines and makeStoragePage get no default and are tested before use.
void LibraryWindow::bindModelHooks()
{
    // What the library model does itself; the application sets the rest.
    std::weak_ptr<qm::AppModel> weak = m_model;
    // Wraps an action so that it gets the model as its first argument if the model is still alive.
    // The weak pointer keeps a stored hook from holding the model in memory.
    auto with = [weak](auto action) {
        return [weak, action](auto&&... arguments) {
            if (auto model = weak.lock())
                return action(*model, arguments...);
            using Result = decltype(action(std::declval<qm::AppModel&>(), arguments...));
            // With the model gone the hook still has to return something of the action's type: a
            // value-initialised result, such as false for a bool, or nothing for void.
            return Result();
        };
    };
    if (!m_hooks.addTag)
        m_hooks.addTag
            = with([](qm::AppModel& model, const std::string& text, const std::shared_ptr<qm::VMItem>& item) {
                  qm::TagsAndIcons::addTag(model, text, item);
              });
    if (!m_hooks.removeTag)
        m_hooks.removeTag
            = with([](qm::AppModel& model, const std::string& tag, const std::shared_ptr<qm::VMItem>& item) {
                  qm::TagsAndIcons::removeTag(model, tag, item);
              });
    if (!m_hooks.setTagColor)
        m_hooks.setTagColor = with([](qm::AppModel& model, std::optional<qm::TagColor> color, const std::string& tag) {
            qm::TagsAndIcons::setTagColor(model, color, tag);
        });
    if (!m_hooks.setNotes)
        m_hooks.setNotes
            = with([](qm::AppModel& model, const std::string& notes, const std::shared_ptr<qm::VMItem>& item) {
                  qm::TagsAndIcons::setNotes(model, notes, item);
              });
    // The hook takes the item first and the symbol second, while TagsAndIcons takes them the other
    // way round; the wrapper swaps them. The custom picture below is swapped in the same way.
    if (!m_hooks.setIcon)
        m_hooks.setIcon
            = with([](qm::AppModel& model, const std::shared_ptr<qm::VMItem>& item, std::optional<std::string> symbol) {
                  qm::TagsAndIcons::setIcon(model, symbol, item);
              });
    if (!m_hooks.setCustomIcon)
        m_hooks.setCustomIcon = with(
            [](qm::AppModel& model, const std::shared_ptr<qm::VMItem>& item, const std::filesystem::path& picture) {
                return qm::TagsAndIcons::setCustomIcon(model, picture, item);
            });
    if (!m_hooks.requestDelete)
        m_hooks.requestDelete = with(
            [](qm::AppModel& model, const std::shared_ptr<qm::VMItem>& item) { model.deletion().confirmDelete(item); });
    if (!m_hooks.rename)
        m_hooks.rename = with([](qm::AppModel& model, const std::shared_ptr<qm::VMItem>& item,
                                  const std::string& name) { model.rename(item, name); });
    // The management items do what the main menu's do.
    if (!m_hooks.disposableRuns)
        m_hooks.disposableRuns = [] { return qm::DisposableRuns::shared(); };
    if (!m_hooks.showSettings)
        m_hooks.showSettings
            = [](const std::shared_ptr<qm::VMItem>& item) { VMSettingsWindowManager::shared().show(item); };
    // Takes the hook by reference to fill the member in place. The getter for the disposable runs
    // is copied now but called only when the command runs, so the hook uses the object that is
    // current then.
    auto manage = [&](LibraryHooks::ItemHook& hook, qm::ManageMenu::Command command) {
        if (!hook)
            hook = with(
                [command, runs = m_hooks.disposableRuns](qm::AppModel& model, const std::shared_ptr<qm::VMItem>& item) {
                    qm::ManageMenu::perform(model, runs(), command, item);
                });
    };
    manage(m_hooks.runWithoutSaving, qm::ManageMenu::Command::runWithoutSaving);
    manage(m_hooks.takeSnapshot, qm::ManageMenu::Command::takeSnapshot);
    manage(m_hooks.clone, qm::ManageMenu::Command::clone);
    manage(m_hooks.toggleTemplate, qm::ManageMenu::Command::useAsTemplate);
    manage(m_hooks.exportVM, qm::ManageMenu::Command::exportVM);
    manage(m_hooks.moveTo, qm::ManageMenu::Command::moveTo);
    if (!m_hooks.share)
        m_hooks.share = with([](qm::AppModel& model, const std::shared_ptr<qm::VMItem>& item) {
            qm::ShareSession::shareVM(model, item);
        });
    if (!m_hooks.reclaimDiskSpace)
        m_hooks.reclaimDiskSpace = [reclaim = std::weak_ptr(m_reclaim)](const std::shared_ptr<qm::VMItem>& item) {
            if (auto model = reclaim.lock())
                model->open(item);
        };
    if (!m_hooks.importForeignVMs)
        m_hooks.importForeignVMs = with([](qm::AppModel& model, const std::vector<std::filesystem::path>& files) {
            qm::ForeignImports::importForeignVMs(model, files);
        });
}

void LibraryWindow::buildContent()
{
    m_splitter = new QSplitter(this);
    m_splitter->setObjectName(QStringLiteral("libraryView"));
    m_splitter->setMinimumSize(minimumContentSize);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);

    auto* sidebarPane = new SidebarPane;
    auto* sidebarColumn = new QVBoxLayout(sidebarPane);
    sidebarColumn->setContentsMargins(0, 8, 0, 8);
    m_sidebar = new LibrarySidebarView(m_model, sidebarPane);
    sidebarColumn->addWidget(m_sidebar);
    sidebarPane->setMinimumWidth(180);
    sidebarPane->setMaximumWidth(260);
    if (m_hooks.remoteMachines)
        m_sidebar->setRemoteMachines(m_hooks.remoteMachines());
    connect(m_sidebar, &LibrarySidebarView::sidebarSelectionChanged, this,
        [this](std::optional<qm::SidebarItem> selection) { setSidebarSelection(std::move(selection)); });

    // The order in which pages are added is part of the contract: updateDetail and detailPage use
    // index 0 for the shelf, 1 for the empty shelf and 2 for the empty state. The downloads,
    // snapshots and storage pages are addressed by pointer, so new pages belong after the first
    // three.
    m_detail = new QStackedWidget;
    auto* shelfPage = new BackgroundPage;
    auto* shelfColumn = new QVBoxLayout(shelfPage);
    shelfColumn->setContentsMargins(0, 0, 0, 0);
    m_shelfModel = new ShelfModel(m_model, this);
    if (m_hooks.remoteMachines)
        m_shelfModel->setRemoteMachines(m_hooks.remoteMachines());
    m_shelf = new ShelfView(m_shelfModel, shelfPage);
    shelfColumn->addWidget(m_shelf);
    m_detail->addWidget(shelfPage);

    auto offer = qm::ShelfEntries::emptyShelfOffer(m_model->host().arch, false);
    auto* emptyShelfPage = new BackgroundPage;
    auto* emptyShelfColumn = new QVBoxLayout(emptyShelfPage);
    m_emptyShelf = new EmptyShelf(
        offer, [this](qm::GuestOS guest) { requestNewVM(guest); }, emptyShelfPage);
    emptyShelfColumn->addWidget(m_emptyShelf);
    m_detail->addWidget(emptyShelfPage);

    // Starts without content. updateDetail fills it through the page's layout with the words that
    // fit the search or filter that found nothing.
    auto* emptyPage = new BackgroundPage;
    auto* emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->setObjectName(QStringLiteral("emptyColumn"));
    m_detail->addWidget(emptyPage);
    m_emptyState = emptyPage;

    m_downloads = new DownloadsPane(m_model, m_hooks);
    m_detail->addWidget(m_downloads);
    m_snapshots = new SnapshotsLibraryView(m_model);
    m_detail->addWidget(m_snapshots);
    if (m_hooks.makeStoragePage) {
        m_storage = m_hooks.makeStoragePage();
    } else {
        m_storage = new StorageView(m_model);
    }
    m_detail->addWidget(m_storage);

    auto* inspectorPane = new InspectorPane;
    auto* inspectorColumn = new QVBoxLayout(inspectorPane);
    inspectorColumn->setContentsMargins(1, 0, 0, 0);
    m_inspector = new InspectorView(m_model, m_hooks, inspectorPane);
    auto* snapshotsTab = new SnapshotsTab(m_model);
    m_inspector->setSnapshotsPage(snapshotsTab);
    // The tab is the context of this connection, so the connection ends with the tab. The call
    // after it hands over the present item, since the signal reports later changes only.
    connect(m_inspector, &InspectorView::itemChanged, snapshotsTab,
        [this, snapshotsTab] { snapshotsTab->setItem(m_inspector->item()); });
    snapshotsTab->setItem(m_inspector->item());
    inspectorColumn->addWidget(m_inspector);
    // Both inspectors share one pane, and selectionChanged shows one of them at a time. The window
    // starts with the VM inspector, which also stands for no selection.
    m_remoteInspector = new RemoteMachineInspector(inspectorPane);
    m_remoteInspector->hide();
    inspectorColumn->addWidget(m_remoteInspector);
    inspectorPane->setMinimumWidth(240);
    inspectorPane->setMaximumWidth(400);

    // The positions count here too: showInspector hides widget 2, and focusNextPrevChild walks the
    // panes from left to right in this order.
    m_splitter->addWidget(sidebarPane);
    m_splitter->addWidget(m_detail);
    m_splitter->addWidget(inspectorPane);
    // The middle pane takes the width gained or lost when the window is resized. The two side
    // panes stay within their own limits of 180 to 260 and 240 to 400.
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({ 200, 600, 300 });
    setCentralWidget(m_splitter);
    m_deletionNotice = new DeletionNoticeView(m_model->deletion().toast, m_detail);
    // A page the stack brings up would cover it.
    connect(m_detail, &QStackedWidget::currentChanged, m_deletionNotice, &QWidget::raise);

    // Only a move made by the user goes to the model. While selectIdentifier is setting the shelf
    // from the model, m_syncingSelection is true and the signal is dropped, or the shelf would
    // write back a selection it was just given.
    connect(m_shelf, &ShelfView::selectionMoved, this, [this](std::optional<qm::UUID> id) {
        if (!m_syncingSelection)
            m_model->setSelection(id);
    });
    // A row holds a VM or a remote machine, so the VM is tried first; a row out of range gives
    // neither and nothing is opened.
    connect(m_shelf, &ShelfView::openRequested, this, [this](int row) {
        if (auto item = itemAt(row))
            open(item);
        else if (auto remote = remoteAt(row))
            RemoteLaunch::openRemoteMachine(*remote);
    });
    connect(m_shelf, &ShelfView::previewRequested, this, [this](int row) {
        if (auto item = itemAt(row))
            beginPreview(item);
    });
    connect(m_shelf, &ShelfView::actionRequested, this, &LibraryWindow::runTileAction);
    connect(m_shelf, &ShelfView::menuRequested, this, [this](int row, const QPoint& at) {
        auto item = itemAt(row);
        auto remote = remoteAt(row);
        if (!item && !remote)
            return;
        auto* menu = item ? makeContextMenu(item, this) : RemoteMachineActions::makeContextMenu(*remote, this);
        // popup returns while the menu is still open, so the menu cannot live on the stack. The
        // attribute deletes it when it closes; otherwise each right click would leave one more
        // child on the window.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    });
    // Rows can move or disappear when the content changes, while the selection is an identifier.
    // The shelf is therefore told again which one to mark, after updateDetail has had the chance
    // to clear a selection that the query hides.
    connect(m_shelfModel, &ShelfModel::contentChanged, this, [this] {
        updateDetail();
        m_syncingSelection = true;
        m_shelf->selectIdentifier(m_model->selection());
        m_syncingSelection = false;
    });
}

void LibraryWindow::buildToolbar()
{
    auto* bar = addToolBar(QStringLiteral("Library"));
    bar->setObjectName(QStringLiteral("libraryToolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(18, 18));
    new SymbolFollower(bar);

    auto* newButton = new QToolButton(bar);
    newButton->setText(QStringLiteral("New VM"));
    setSymbol(newButton, QStringLiteral("plus"), this);
    newButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The body of the button sends clicked and asks for a new VM at once; only the arrow beside it
    // opens the menu.
    newButton->setPopupMode(QToolButton::MenuButtonPopup);
    newButton->setToolTip(QStringLiteral("New VM (Ctrl+N)"));
    auto* newMenu = new QMenu(newButton);
    connect(newMenu->addAction(QStringLiteral("New VM\u2026")), &QAction::triggered, this, [this] { requestNewVM(); });
    auto* remote = newMenu->addAction(QStringLiteral("Remote Machine\u2026"));
    // Whether the item is enabled is settled once, while the toolbar is built, so this hook has to
    // be there when the window is constructed.
    remote->setEnabled(bool(m_hooks.newRemoteMachine));
    connect(remote, &QAction::triggered, this, [this] {
        if (m_hooks.newRemoteMachine)
            m_hooks.newRemoteMachine();
    });
    newButton->setMenu(newMenu);
    useFocusRing(newButton, 6);
    connect(newButton, &QToolButton::clicked, this, [this] { requestNewVM(); });
    bar->addWidget(newButton);

    // Takes up the free width, which pushes the layout picker, sort menu, inspector button and
    // search field to the far end.
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);

    auto* view = new LayoutPicker(bar);
    auto* viewRow = new QHBoxLayout(view);
    viewRow->setContentsMargins(0, 0, 0, 0);
    viewRow->setSpacing(0);
    m_gridButton = new LayoutSegment(view);
    m_listButton = new LayoutSegment(view);
    for (auto [button, layout] :
        { std::pair { m_gridButton, qm::ShelfLayout::grid }, std::pair { m_listButton, qm::ShelfLayout::list } }) {
        auto title = QString::fromUtf8(qm::title(layout).data());
        setSymbol(button,
            layout == qm::ShelfLayout::grid ? QStringLiteral("square.grid.2x2") : QStringLiteral("list.bullet"), this);
        button->setAccessibleName(title);
        button->setCheckable(true);
        // Auto-exclusive buttons exclude each other within one parent. Both segments are children
        // of the picker, so checking one clears the other and touches nothing else on the bar.
        button->setAutoExclusive(true);
        button->setToolTip(QStringLiteral("Show as Grid (Ctrl+1) or List (Ctrl+2)"));
        // Connected to clicked and not to toggled: showLayout sets the checked state from code,
        // which sends no clicked, so displaying a layout does not store it again.
        connect(button, &QToolButton::clicked, this, [this, layout = layout] { setLayout(layout); });
        viewRow->addWidget(button);
    }
    bar->addWidget(view);

    auto* sort = new QToolButton(bar);
    setSymbol(sort, QStringLiteral("arrow.up.arrow.down"), this);
    sort->setAccessibleName(QStringLiteral("Sort"));
    sort->setToolTip(QStringLiteral("Sort By"));
    sort->setPopupMode(QToolButton::InstantPopup);
    auto* sortMenu = new QMenu(sort);
    sortMenu->addSection(QStringLiteral("Sort By"));
    m_sortGroup = new QActionGroup(sortMenu);
    m_sortGroup->setExclusive(true);
    for (auto order : qm::allShelfSorts) {
        auto* action = sortMenu->addAction(QString::fromUtf8(qm::title(order).data()));
        action->setCheckable(true);
        // updateDetail reads the sort order back from this number on the checked action, and
        // showSort compares against it. The menu is the only place the window keeps the current
        // order.
        action->setData(int(order));
        m_sortGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, order] { setSort(order); });
    }
    sort->setMenu(sortMenu);
    useFocusRing(sort, 6);
    bar->addWidget(sort);

    m_inspectorButton = new QToolButton(bar);
    setSymbol(m_inspectorButton, QStringLiteral("sidebar.trailing"), this);
    m_inspectorButton->setAccessibleName(QStringLiteral("Inspector"));
    useFocusRing(m_inspectorButton, 6);
    connect(m_inspectorButton, &QToolButton::clicked, this, [this] { setShowsInspector(!showsInspector()); });
    bar->addWidget(m_inspectorButton);

    m_search = new QLineEdit(bar);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setClearButtonEnabled(true);
    m_search->setFixedWidth(200);
    bar->addWidget(m_search);
    connect(m_search, &QLineEdit::textChanged, this, [this] { updateDetail(); });
}

// Null covers two cases, a row out of range and a row whose entry carries no VM, so callers need a
// single test.
std::shared_ptr<qm::VMItem> LibraryWindow::itemAt(int row) const
{
    if (row < 0 || row >= m_shelfModel->rowCount())
        return nullptr;
    return m_shelfModel->rowAt(row).entry.vm;
}

// Returns a copy, so the caller can go on using the machine even if opening it makes the shelf's
// rows change.
std::optional<qm::RemoteMachine> LibraryWindow::remoteAt(int row) const
{
    if (row < 0 || row >= m_shelfModel->rowCount())
        return std::nullopt;
    const auto& remote = m_shelfModel->rowAt(row).entry.remote;
    return remote ? std::optional(*remote) : std::nullopt;
}

// The sidebar gets a copy and the shelf model the list itself. selectionChanged comes last because
// it looks up the selected machine in the shelf model: a machine edited while selected then shows
// its new details, and one that was removed leaves the remote inspector.
void LibraryWindow::reloadRemoteMachines()
{
    if (!m_hooks.remoteMachines || !m_shelfModel)
        return;
    auto machines = m_hooks.remoteMachines();
    m_sidebar->setRemoteMachines(machines);
    m_shelfModel->setRemoteMachines(std::move(machines));
    selectionChanged();
}

// Serves both directions. After a click the sidebar already has this selection, so only the page
// is updated; when other code calls this, the sidebar is brought in line first. The comparison
// stops the two from setting each other in a circle.
void LibraryWindow::setSidebarSelection(std::optional<qm::SidebarItem> selection)
{
    m_sidebarSelection = std::move(selection);
    if (m_sidebar->selection() != m_sidebarSelection)
        m_sidebar->setSidebarSelection(m_sidebarSelection);
    updateDetail();
}

void LibraryWindow::updateTitle()
{
    setWindowTitle(QString::fromStdString(qm::LibrarySidebar::title(m_sidebarSelection)));
}

// The one place that decides which page shows. The three pages with a fixed place in the sidebar
// return early and leave the shelf's query as it was; everything else becomes a query of filter,
// tag, search text and sort. It runs at each keystroke in the search and at each model change, so
// it has to be cheap when nothing differs.
void LibraryWindow::updateDetail()
{
    if (!m_model)
        return;
    updateTitle();
    using Kind = qm::SidebarItem::Kind;
    auto kind = m_sidebarSelection ? m_sidebarSelection->kind : Kind::shelf;
    if (kind == Kind::downloads) {
        m_detail->setCurrentWidget(m_downloads);
        return;
    }
    if (kind == Kind::snapshots) {
        m_detail->setCurrentWidget(m_snapshots);
        return;
    }
    if (kind == Kind::storage) {
        m_detail->setCurrentWidget(m_storage);
        return;
    }
    // The filter applies to shelf rows only. With a tag chosen the filter is all and the tag does
    // the narrowing; with no selection at all the result is the whole library.
    auto filter = kind == Kind::shelf && m_sidebarSelection ? m_sidebarSelection->filter : qm::ShelfFilter::all;
    std::optional<std::string> tag;
    if (kind == Kind::tag)
        tag = m_sidebarSelection->tag;
    // The toolbar is built after the content, whose signals can already lead here. Until the sort
    // group and the search field exist, the query uses name order and an empty search.
    auto sort = m_sortGroup && m_sortGroup->checkedAction()
        ? qm::ShelfSort(m_sortGroup->checkedAction()->data().toInt())
        : qm::ShelfSort::name;
    bool narrowed
        = m_shelfModel->setQuery(filter, tag, m_search ? m_search->text().toStdString() : std::string(), sort);
    // A selection the search or the filter leaves out goes with it: the inspector and the menus act
    // on nothing the shelf hides.
    if (narrowed && m_model->selection() && !m_shelfModel->rowOf(m_model->selection()))
        m_model->setSelection(std::nullopt);
    auto content = m_shelfModel->content();
    using C = qm::ShelfContent::Kind;
    if (content.kind == C::emptyShelf) {
        m_detail->setCurrentIndex(1);
    } else if (content.kind == C::entries) {
        m_detail->setCurrentIndex(0);
    } else {
        auto* column = m_emptyState->layout();
        QString title = content.kind == C::searchEmpty
            ? QStringLiteral("No Results for \u201C%1\u201D").arg(QString::fromStdString(content.title))
            : QString::fromStdString(content.title);
        QString message
            = content.kind == C::searchEmpty ? QStringLiteral("Check the spelling or try a new search.") : QString();
        // The page is rebuilt only when its words change. Going from a search for "ab" to "abc"
        // gives a new title and a new widget, while a model change during the same search leaves
        // the widget in place.
        if (m_emptyState->property("shown").toString() != title + message) {
            // Taking an item out of a layout deletes neither the item nor its widget, so both are
            // deleted here. takeAt returns null once the layout is empty, which ends the loop.
            while (auto* item = column->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            auto* state = new TarnwellEmptyState(QString::fromStdString(content.symbol), title, message, m_emptyState);
            state->setObjectName(QStringLiteral("emptyState"));
            column->addWidget(state);
            m_emptyState->setProperty("shown", title + message);
            m_emptyState->setProperty("title", title);
        }
        m_detail->setCurrentIndex(2);
    }
}

// Tests the pointers first and falls back to the index for the first three pages. A window without
// a model has no stack and gives an empty string.
QString LibraryWindow::detailPage() const
{
    if (!m_detail)
        return {};
    auto* current = m_detail->currentWidget();
    if (current == m_downloads)
        return QStringLiteral("downloads");
    if (current == m_snapshots)
        return QStringLiteral("snapshots");
    if (current == m_storage)
        return QStringLiteral("storage");
    switch (m_detail->currentIndex()) {
    case 0:
        return QStringLiteral("shelf");
    case 1:
        return QStringLiteral("emptyShelf");
    default:
        return QStringLiteral("empty");
    }
}

// The title stays on the page after another one is brought up, so this tells the last empty state
// built; detailPage tells whether it is the one on show.
QString LibraryWindow::emptyStateTitle() const
{
    return m_emptyState ? m_emptyState->property("title").toString() : QString();
}

// Carries the model's selection to everything that displays it. The identifier may belong to a VM
// or to a remote machine: the VMs are asked first, and only an identifier unknown there is looked
// for among the machines.
void LibraryWindow::selectionChanged()
{
    auto item = m_model->itemWithID(m_model->selection());
    m_inspector->setItem(item);
    std::optional<qm::RemoteMachine> remote;
    if (!item && m_model->selection())
        for (const auto& machine : m_shelfModel->remoteMachines())
            if (machine.id == *m_model->selection())
                remote = machine;
    if (remote)
        RemoteReachabilityMonitor::shared().check(*remote, false);
    m_remoteInspector->setMachine(remote);
    m_remoteInspector->setVisible(remote.has_value());
    // Without a remote machine the VM inspector is visible, even when nothing is selected and its
    // item is null.
    m_inspector->setVisible(!remote);
    m_syncingSelection = true;
    m_shelf->selectIdentifier(m_model->selection());
    m_syncingSelection = false;
}

// choose stores the layout and its chosen signal reaches every library window through showLayout.
// The signal must not be connected to setLayout, which would choose again in answer to its own
// announcement.
void LibraryWindow::setLayout(qm::ShelfLayout layout)
{
    showLayout(layout);
    ShelfLayoutChoice::shared().choose(m_model->preferences(), layout);
}

void LibraryWindow::showLayout(qm::ShelfLayout layout)
{
    m_shelf->setShelfLayout(layout);
    m_gridButton->setChecked(layout == qm::ShelfLayout::grid);
    m_listButton->setChecked(layout == qm::ShelfLayout::list);
}

void LibraryWindow::setSort(qm::ShelfSort sort)
{
    m_model->preferences().setValue(qm::LibrarySidebar::sortKey, qm::Json(std::string(qm::toString(sort))));
    showSort(sort);
}

// The check marks have to be set before updateDetail runs, because that reads the order from the
// checked action. Called the other way round, the shelf would be sorted by the previous order.
void LibraryWindow::showSort(qm::ShelfSort sort)
{
    for (auto* action : m_sortGroup->actions())
        action->setChecked(action->data().toInt() == int(sort));
    updateDetail();
}

// The preference is written first: showInspector takes its tooltip from showsInspector, which
// reads the preference. When hiding, the value is false by then and the tooltip offers "Show
// Inspector".
void LibraryWindow::setShowsInspector(bool shows)
{
    m_model->preferences().setValue(qm::LibrarySidebar::showsInspectorKey, qm::Json(shows));
    showInspector(shows);
}

void LibraryWindow::showInspector(bool shows)
{
    // Hides the whole pane with both inspectors in it. Which of the two is visible inside is left
    // to selectionChanged and still right when the pane returns.
    m_splitter->widget(2)->setVisible(shows);
    m_inspectorButton->setToolTip(inspectorToggleHelp());
    m_inspectorButton->setChecked(shows);
}

// The stored preference is the state itself; no member mirrors it. It counts as shown until the
// user has chosen, and as hidden in a window without a model.
bool LibraryWindow::showsInspector() const
{
    return m_model && m_model->preferences().boolValue(qm::LibrarySidebar::showsInspectorKey, true);
}

QString LibraryWindow::inspectorToggleHelp() const
{
    return showsInspector() ? QStringLiteral("Hide Inspector") : QStringLiteral("Show Inspector");
}

// Works in three steps: sort the widgets that accept Tab into regions, look for a neighbour within
// the current region, then go on to the nearest region that has any. Wherever the current widget
// has no place in this scheme, Qt's own order takes over.
bool LibraryWindow::focusNextPrevChild(bool next)
{
    // Tab goes as the window reads: the toolbar with its search, the sidebar, the shelf, the
    // inspector. The chain Qt keeps follows the order the widgets were made in, and the inspector,
    // made afresh for each VM, put the sidebar last, a lap away.
    std::vector<QWidget*> regions;
    if (auto* bar = findChild<QToolBar*>(QStringLiteral("libraryToolbar")))
        regions.push_back(bar);
    for (int i = 0; m_splitter && i < m_splitter->count(); ++i)
        regions.push_back(m_splitter->widget(i));
    // Gives the region's index, or -1 for a widget outside all of them and for null, which is what
    // focusWidget returns when nothing in the window has had focus.
    auto regionOf = [&](const QWidget* widget) {
        for (size_t i = 0; i < regions.size(); ++i)
            if (widget && (regions[i] == widget || regions[i]->isAncestorOf(widget)))
                return int(i);
        return -1;
    };
    // A widget with a focus proxy is passed over, since focus given to it would land on another
    // widget. Hidden and disabled ones would leave Tab with no visible effect.
    auto takesTab = [](const QWidget* widget) {
        return (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled()
            && !widget->focusProxy();
    };
    std::vector<std::vector<QWidget*>> stops(regions.size());
    // Qt's focus chain is a ring, so the walk ends on coming back to the window. Within a region
    // the stops keep the order of that chain; only the order of the regions is changed.
    for (auto* widget = nextInFocusChain(); widget && widget != this; widget = widget->nextInFocusChain())
        if (int region = regionOf(widget); region >= 0 && takesTab(widget))
            stops[size_t(region)].push_back(widget);
    auto* current = focusWidget();
    int from = regionOf(current);
    if (from < 0)
        return QMainWindow::focusNextPrevChild(next);
    auto& here = stops[size_t(from)];
    auto at = std::find(here.begin(), here.end(), current);
    // The focus can be on a widget that takes it by click but not by Tab. It is in no list, so
    // there is no neighbour to compute.
    if (at == here.end())
        return QMainWindow::focusNextPrevChild(next);
    QWidget* target = nullptr;
    if (next && at + 1 != here.end())
        target = *(at + 1);
    else if (!next && at != here.begin())
        target = *(at - 1);
    int count = int(regions.size());
    for (int step = 1; !target && step <= count; ++step) {
        // Wraps at both ends. Going back from region 0 of 4, the first step gives -1 % 4, which is
        // -1 in C++, then + 4 and % 4 make it 3, the inspector. The last step, equal to the count,
        // comes back to the starting region, so Tab still goes round when no other region has a
        // stop.
        auto& there = stops[size_t(((from + (next ? step : -step)) % count + count) % count)];
        if (!there.empty())
            target = next ? there.front() : there.back();
    }
    if (!target)
        return QMainWindow::focusNextPrevChild(next);
    // The reason is passed on because widgets act on it: a line edit selects its whole text when
    // reached by Tab.
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Starts the VM only if it is at rest and its system is installed. A running or paused VM, one
// with an unfinished installation and one whose configuration is missing get their window shown
// instead.
void LibraryWindow::open(const std::shared_ptr<qm::VMItem>& item)
{
    auto state = item->runner()->state();
    bool stopped = state == qm::VMState::stopped || state == qm::VMState::error;
    if (stopped && item->config() && item->config()->isInstalled())
        m_model->start(item, false);
    else
        m_model->windows().show(item);
}

// Runs as a window-modal dialog over the given widget, or over the library if there is none, and
// returns after it has closed. The name goes to the rename hook only if the dialog was accepted.
void LibraryWindow::beginRename(const std::shared_ptr<qm::VMItem>& item, QWidget* over)
{
    QDialog dialog(over ? over : this);
    dialog.setWindowTitle(QStringLiteral("Rename VM"));
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    auto* prompt = new QLabel(
        QStringLiteral("Enter a new name for \u201C%1\u201D.").arg(QString::fromStdString(item->name())), &dialog);
    prompt->setWordWrap(true);
    auto* field = new QLineEdit(QString::fromStdString(item->name()), &dialog);
    field->setPlaceholderText(QStringLiteral("Name"));
    field->setAccessibleName(QStringLiteral("Name"));
    prompt->setBuddy(field);
    field->selectAll();
    column->addWidget(prompt);
    column->addWidget(field);
    column->addSpacing(4);
    auto* buttons = new QDialogButtonBox(&dialog);
    auto* rename = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    rename->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    // A small prompt, not a window to resize or maximise.
    column->setSizeConstraint(QLayout::SetFixedSize);
    field->setMinimumWidth(320);
    prompt->setMaximumWidth(320);
    auto check = [field, rename] {
        // Only spaces and tabs count as empty; the text goes on as typed.
        rename->setEnabled(!field->text().trimmed().isEmpty());
    };
    // Run once by hand, since textChanged reports only later edits and the initial text may be
    // blank already. While Rename is disabled, the Return key cannot accept the dialog either.
    check();
    connect(field, &QLineEdit::textChanged, &dialog, check);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() == QDialog::Accepted && m_hooks.rename)
        m_hooks.rename(item, field->text().toStdString());
}

// No pointer to the preview is kept; it deletes itself on closing, and the window as its parent
// takes it along if it goes first.
void LibraryWindow::beginPreview(const std::shared_ptr<qm::VMItem>& item)
{
    auto* preview = new QuickPreview(m_model, item, this);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->open();
}

// The callbacks may be held longer than the window exists, so they go through a guarded pointer
// and do nothing once it is gone.
ShelfActions LibraryWindow::shelfActions()
{
    QPointer<LibraryWindow> self(this);
    return { [self](const std::shared_ptr<qm::VMItem>& item) {
                if (self)
                    self->beginRename(item);
            },
        [self](const std::shared_ptr<qm::VMItem>& item) {
            if (self)
                self->beginPreview(item);
        } };
}

// Only places the request in the model and opens nothing itself. The New VM button leaves the
// guest unset, while the empty shelf's buttons name one.
void LibraryWindow::requestNewVM(std::optional<qm::GuestOS> guest)
{
    qm::NewVMRequest request;
    request.guest = guest;
    m_model->setNewVMRequest(request);
}

void LibraryWindow::reloadIfStale()
{
    // Until the launch's own reading is in, nothing is stale: another reload would only follow it.
    if (!m_model->ready.isDone())
        return;
    // Exactly 60 seconds already counts as stale: switching back after 59 seconds reads nothing,
    // after 60 the library is read again.
    if (m_model->now() - m_model->lastReload() >= std::chrono::seconds(60))
        m_model->spawn(m_model->reloadLibrary());
}

// Files that importableDrops leaves out of a mixed drop are skipped and the rest imported. The
// result says whether the drop held anything to import, and dropEvent accepts or refuses by it.
bool LibraryWindow::importDropped(const std::vector<std::filesystem::path>& files)
{
    auto kept = qm::ShelfEntries::importableDrops(files);
    if (kept.empty())
        return false;
    if (m_hooks.importForeignVMs)
        m_hooks.importForeignVMs(kept);
    return true;
}

// Any URL is let in at this stage; the files themselves are examined only when they are dropped.
void LibraryWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void LibraryWindow::dropEvent(QDropEvent* event)
{
    std::vector<std::filesystem::path> files;
    // Links that do not point to a local file are passed over. If nothing is left, the empty list
    // makes importDropped return false and the drop is ignored.
    for (const auto& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.emplace_back(url.toLocalFile().toStdString());
    if (importDropped(files))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Tries the cases in order: a remote machine is opened, a download on offer in the grid is
// resumed, and otherwise the VM's primary action runs. A VM without a primary action is left as it
// is.
void LibraryWindow::runTileAction(int row)
{
    if (auto remote = remoteAt(row)) {
        RemoteLaunch::openRemoteMachine(*remote);
        return;
    }
    auto item = itemAt(row);
    if (!item)
        return;
    // itemAt has returned a VM, so the row is known to be in range. The reference is read before
    // anything that could change the rows is called.
    const auto& data = m_shelfModel->rowAt(row);
    if (m_shelf->shelfLayout() == qm::ShelfLayout::grid && data.shown.offersResumeDownload) {
        // The pause is lifted before the start, as in the context menu's resume command.
        m_model->installs()->setPaused(item->id(), false);
        m_model->installs()->start(item, m_model->host());
        return;
    }
    auto action = m_model->primaryAction(*item);
    if (!action)
        return;
    // Alt or Shift held during the click turns a start into a run without saving. It has no effect
    // on other actions: with Shift held, a running VM still gets its usual one.
    auto modifiers = QGuiApplication::keyboardModifiers();
    if (*action == qm::VMAction::start && (modifiers & (Qt::AltModifier | Qt::ShiftModifier))
        && m_hooks.runWithoutSaving)
        m_hooks.runWithoutSaving(item);
    else
        m_model->perform(*action, item);
}

// Returns the menu without showing it; the caller places it and sees to its deletion, with the
// parent as owner until then. Titles, check marks and enabled states are those of the moment it is
// made and do not follow the VM while the menu is open.
QMenu* LibraryWindow::makeContextMenu(const std::shared_ptr<qm::VMItem>& item, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // An open menu does not keep the VM alive: the actions hold this weak pointer and do nothing
    // if the VM has gone by the time one is chosen.
    std::weak_ptr<qm::VMItem> weak = item;
    auto facts = qm::ShelfFacts::menuFacts(*m_model, item, m_hooks.disposableRuns().get());
    auto hook = [this](LibraryHooks::ItemHook LibraryHooks::*member) { return bool(m_hooks.*member); };
    for (const auto& entry : qm::ShelfMenu::entries(facts)) {
        using C = qm::ShelfMenuCommand;
        if (entry.command == C::separator) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(QString::fromStdString(entry.title));
        bool enabled = entry.enabled;
        std::function<void(const std::shared_ptr<qm::VMItem>&)> run;
        auto perform = [this](qm::VMAction a) {
            return [this, a](const std::shared_ptr<qm::VMItem>& vm) { m_model->perform(a, vm); };
        };
        // Does two things: it disables the item if the hook is empty, and returns the function
        // that runs it. An entry that the facts allow but whose hook is missing thus ends up grey.
        // The returned function holds the member pointer and not the hook, so it reads m_hooks
        // when the item is chosen.
        auto viaHook = [&](LibraryHooks::ItemHook LibraryHooks::*member) {
            enabled = enabled && hook(member);
            return [this, member](const std::shared_ptr<qm::VMItem>& vm) { (m_hooks.*member)(vm); };
        };
        switch (entry.command) {
        case C::open:
            run = [this](const std::shared_ptr<qm::VMItem>& vm) { open(vm); };
            break;
        case C::resume:
            run = perform(qm::VMAction::resume);
            break;
        case C::start:
            run = perform(qm::VMAction::start);
            break;
        case C::startInRecovery:
            run = [this](const std::shared_ptr<qm::VMItem>& vm) { m_model->startInRecovery(vm); };
            break;
        case C::shutDown:
            run = perform(qm::VMAction::shutDown);
            break;
        case C::pause:
            run = perform(qm::VMAction::pause);
            break;
        case C::suspend:
            run = perform(qm::VMAction::suspend);
            break;
        case C::forceStop:
            run = perform(qm::VMAction::forceStop);
            break;
        case C::tryInstallingAgain:
            run = [this](const std::shared_ptr<qm::VMItem>& vm) { m_model->installs()->retry(vm, m_model->host()); };
            break;
        case C::resumeDownload:
            run = [this](const std::shared_ptr<qm::VMItem>& vm) {
                m_model->installs()->setPaused(vm->id(), false);
                m_model->installs()->start(vm, m_model->host());
            };
            break;
        case C::runWithoutSaving:
            run = viaHook(&LibraryHooks::runWithoutSaving);
            break;
        case C::takeSnapshot:
            run = viaHook(&LibraryHooks::takeSnapshot);
            break;
        case C::clone:
            run = viaHook(&LibraryHooks::clone);
            break;
        case C::useAsTemplate:
            action->setCheckable(true);
            action->setChecked(entry.checked);
            run = viaHook(&LibraryHooks::toggleTemplate);
            break;
        case C::exportVM:
            run = viaHook(&LibraryHooks::exportVM);
            break;
        case C::moveTo:
            run = viaHook(&LibraryHooks::moveTo);
            break;
        case C::share:
            run = viaHook(&LibraryHooks::share);
            break;
        case C::rename:
            enabled = enabled && bool(m_hooks.rename);
            // Opens the prompt first; the hook tested above is called only after a new name has
            // been accepted.
            run = [this](const std::shared_ptr<qm::VMItem>& vm) { beginRename(vm); };
            break;
        case C::settings:
            run = viaHook(&LibraryHooks::showSettings);
            break;
        case C::showInFiles:
            run = [this](const std::shared_ptr<qm::VMItem>& vm) {
                // reveal is a replaceable member and is looked up when the item is chosen, so a
                // function set after the menu was made is used.
                if (reveal)
                    reveal(vm->bundle().url());
            };
            break;
        case C::reclaimDiskSpace:
            run = viaHook(&LibraryHooks::reclaimDiskSpace);
            break;
        case C::deleteVM:
            run = viaHook(&LibraryHooks::requestDelete);
            break;
        case C::separator:
            break;
        }
        // Has to follow the switch, where viaHook and the rename case may still have taken the
        // permission away.
        action->setEnabled(enabled);
        // run is a local of this loop pass and is copied into the handler, which is called long
        // after the loop has ended.
        connect(action, &QAction::triggered, this, [weak, run] {
            if (auto vm = weak.lock(); vm && run)
                run(vm);
        });
    }
    return menu;
}

}
