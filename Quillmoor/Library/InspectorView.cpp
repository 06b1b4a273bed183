/*
 * Builds and keeps up to date the pane that shows one selected VM: its picture, name and state,
 * install progress, problems, running operation, facts and snapshots. The constructor creates the
 * widgets once, on two stacked pages, and subscribes to the model, the installs, the activity list
 * and the guest monitors. Changes from there, and from the watched VM, go through
 * scheduleRefresh(), which folds a burst into one refresh(). refresh() reads the current state
 * anew, sets texts and visibility, has buildDetails() update the fact rows in place, and ends by
 * settling the layouts. The disk measurement runs on a worker thread and comes back as one more
 * scheduled refresh.
 */
#include "Quillmoor/Library/InspectorView.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Host/KVMProbe.h"
#include "Quillmoor/Library/IconPicker.h"
#include "Quillmoor/Library/InspectorGuestRows.h"
#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/Library/OrganizeSection.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Storage/StorageWidgets.h"
#include "Quillmoor/VMSettings/MachineOptionsSection.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/StartProblemView.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/AppModel/InstallerSessions.h"
#include "QuillmoorKit/GuestIntegration/GuestNetworkMonitor.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/RemovableMedia/RemovableMedia.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/Shelf/ShelfFacts.h"
#include "QuillmoorKit/Shelf/VMDetails.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/ScrolledPage.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;
using Style = TarnwellType::Style;

namespace {

    // The template's lock beside the name: the kit's own symbol, as the shelf draws it, which every
    // desktop can show (no font need have a lock).
    class TemplateMark : public QWidget {
    public:
        explicit TemplateMark(QWidget* parent)
            : QWidget(parent)
        {
            setObjectName(QStringLiteral("templateMark"));
            setFixedSize(sizeHint());
        }
        // The constructor fixes the widget to this size, and placePill() reads the width again
        // when it works out how much room the name and the lock take together.
        QSize sizeHint() const override { return { 16, 16 }; }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // The symbol is inset by one pixel on each side, 14 by 14 within 16 by 16. Its colour
            // is looked up at each paint, so a repaint after a theme change is enough to follow
            // it.
            paintSymbol(painter, QStringLiteral("lock.fill"), QRectF(1, 1, 14, 14),
                themeColor(this, ThemeToken::textSecondary));
        }
    };

    // A plain horizontal line is drawn in the frame's foreground role, so setting the role to Mid
    // takes its colour from the palette instead of fixing one here.
    QFrame* divider(QWidget* parent)
    {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setForegroundRole(QPalette::Mid);
        return line;
    }

    // The inspector's plain buttons are the kit's quiet ones, as in the rest of the window.
    tarnwell::TarnwellButton* smallButton(const QString& title, QWidget* parent)
    {
        return new tarnwell::TarnwellButton(title, tarnwell::TarnwellButton::Kind::quiet, parent);
    }

    // Returns a layout that has no owner yet: the caller has to add it to another layout or set it
    // on a widget. The zero margins keep nested rows flush with the column, whose own margins do
    // the insetting.
    QHBoxLayout* row(int spacing = 8)
    {
        auto* layout = new QHBoxLayout;
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        return layout;
    }

    // The icon in the header: paints the VM's icon; a click opens the picker, and a picture
    // dropped on it becomes the VM's icon.
    class IconButton : public QToolButton {
    public:
        explicit IconButton(QWidget* parent)
            : QToolButton(parent)
        {
            setFixedSize(24, 24);
            setAutoRaise(true);
            setAcceptDrops(true);
            setToolTip(QStringLiteral("Change Icon"));
            setAccessibleName(QStringLiteral("Icon"));
            setAccessibleDescription(QStringLiteral("Choose a glyph or an image"));
        }
        // Set by refresh() each time the pane shows a VM. Until the first one arrives it is null
        // and the button paints nothing.
        std::shared_ptr<qm::VMItem> item;
        // Says whether it took the data; dropEvent() accepts or ignores the event by that answer,
        // so the source of the drag learns of a refusal.
        std::function<bool(const QMimeData*)> drop;

    protected:
        // The base class is not called, so no button frame or text is drawn: the icon fills the
        // whole rectangle.
        void paintEvent(QPaintEvent*) override
        {
            if (!item)
                return;
            QPainter painter(this);
            ShelfPainting::paintVMIcon(painter, QRectF(rect()), *item, isDark(this));
            if (m_targeted) {
                painter.setRenderHint(QPainter::Antialiasing);
                QPainterPath ring;
                // The path lies one pixel inside the edge because a pen two pixels wide is centred
                // on it; on the edge itself the outer half would be clipped. At 24 pixels wide the
                // corner radius is 24 * 0.28 = 6.72.
                ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), width() * 0.28, width() * 0.28);
                painter.setPen(QPen(accentOf(this).dark, 2));
                painter.drawPath(ring);
            }
        }
        void dragEnterEvent(QDragEnterEvent* event) override
        {
            // Addresses of any kind light the ring here. Whether a local file is among them is
            // settled at the drop, in dropOnIcon().
            if (!isEnabled() || !event->mimeData()->hasUrls())
                return event->ignore();
            setTargeted(true);
            event->acceptProposedAction();
        }
        void dragLeaveEvent(QDragLeaveEvent*) override { setTargeted(false); }
        void dropEvent(QDropEvent* event) override
        {
            // Cleared first and by hand: Qt sends a drop in place of a leave event, so the ring
            // would otherwise stay lit.
            setTargeted(false);
            if (drop && drop(event->mimeData()))
                event->acceptProposedAction();
            else
                event->ignore();
        }

    private:
        void setTargeted(bool targeted)
        {
            m_targeted = targeted;
            update();
        }
        bool m_targeted = false;
    };

    // The CD/DVD button, borderless: its words sit where a label's would, at its left edge and top,
    // so they line up with the other values; a chevron after them says it is a menu, and they take
    // the tint while the pointer is over it or the menu is open. A long file name is cut in the
    // middle to the room the column gives it, as the names are, instead of widening the column; the
    // whole name stays as its tooltip.
    class DiscButton : public QToolButton {
    public:
        explicit DiscButton(QWidget* parent)
            : QToolButton(parent)
        {
            // Preferred lets the layout squeeze the button below its size hint, down to
            // minimumSizeHint(), which is what makes a long name get cut. The height stays that of
            // one line.
            setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            // Asks for a repaint when the pointer enters or leaves; without it the tint chosen in
            // paintEvent() could lag behind the pointer.
            setAttribute(Qt::WA_Hover);
            tarnwell::useFocusRing(this, 4);
        }
        // Keeps the whole name apart from the shown one, since text() may hold a cut version after
        // refit(). Comparisons with a new name therefore have to use fullText(), as
        // updateDiscCell() does.
        void setFullText(const QString& text)
        {
            m_full = text;
            setText(text);
            setAccessibleDescription(text);
            refit();
        }
        QString fullText() const { return m_full; }
        // Measured on the whole name, not on text(): a hint taken from a cut name would shrink
        // with it, and the button would not grow back when the column widens.
        QSize sizeHint() const override { return { textWidth(m_full) + chevronRoom, fontMetrics().height() }; }
        QSize minimumSizeHint() const override
        {
            // The least that still makes sense: a lone ellipsis and the chevron.
            return { textWidth(QStringLiteral("\u2026")) + chevronRoom, fontMetrics().height() };
        }
        // The place of the words as shown, in the button's own coordinates. paintEvent() hangs the
        // chevron on its right edge, and discTextRect() maps it into the pane.
        QRect textRect() const { return { 0, 0, textWidth(text()), fontMetrics().height() }; }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            QToolButton::resizeEvent(event);
            refit();
        }
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            // A tool button stays down while its menu is open, so isDown() keeps the tint after
            // the pointer has moved from the button into the menu.
            bool lit = isEnabled() && (underMouse() || isDown());
            QColor ink = !isEnabled() ? themeColor(this, ThemeToken::textTertiary)
                : lit                 ? tintOf(this)
                                      : themeColor(this, ThemeToken::text);
            auto words = textRect();
            painter.setFont(font());
            painter.setPen(ink);
            painter.drawText(words, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
            // A small downward chevron, centred on the words' lower-case letters.
            QColor mark = lit || !isEnabled() ? ink : themeColor(this, ThemeToken::textSecondary);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(mark, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The words are drawn from the top, so their baseline is at the ascent; half the
            // x-height above it is the middle of the small letters. With an ascent of 12 and an
            // x-height of 6 that is 9.
            double middle = fontMetrics().ascent() - fontMetrics().xHeight() / 2.0;
            // QRect::right() is one less than the true edge, hence the 1. Words 50 wide have
            // right() at 49, so the chevron starts at 49 + 1 + 4 = 54 and ends at 61, within the
            // 50 + 12 = 62 of the size hint.
            double left = words.right() + 1 + chevronGap;
            QPolygonF chevron(
                { QPointF(left, middle - 1.75), QPointF(left + 3.5, middle + 1.75), QPointF(left + 7, middle - 1.75) });
            painter.drawPolyline(chevron);
        }

    private:
        static constexpr int chevronGap = 4;
        // The gap plus the 7 pixels the chevron spans, with one left over for its rounded end.
        // sizeHint(), minimumSizeHint() and refit() all count on this one figure; a wider chevron
        // needs it raised.
        static constexpr int chevronRoom = chevronGap + 8;
        int textWidth(const QString& text) const { return fontMetrics().horizontalAdvance(text); }
        // Cuts the whole name anew for the present width: 100 pixels leave 88 for the words. It
        // starts from m_full each time, so widening brings letters back, and the floor of zero
        // covers a button narrower than the chevron's room.
        void refit()
        {
            auto shown = fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(0, width() - chevronRoom));
            // Setting the text asks for a new layout, which may resize the button and come back
            // here, so it is set only when the cut differs.
            if (shown != text())
                setText(shown);
            update();
        }
        QString m_full;
    };

    // The focus ring's reach outside its control.
    constexpr int discBleed = 4;

    // A size problem under a fact, orange for a warning and red otherwise; follows the theme.
    class IssueLine : public QLabel {
    public:
        // Made without a parent; the cell's layout gives it one later. That arrives as a
        // ParentChange event, on which the colour is worked out again.
        IssueLine(const QString& text, bool warning)
            : QLabel(text)
            , m_warning(warning)
        {
            setFont(TarnwellType::font(Style::footnote));
            setWordWrap(true);
            restyle();
        }

    protected:
        void changeEvent(QEvent* event) override
        {
            // setPalette() in restyle() itself raises a PaletteChange and leads back here. The
            // colour comparison in restyle() ends that loop on the second pass.
            if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
                restyle();
            QLabel::changeEvent(event);
        }

    private:
        void restyle()
        {
            auto color = ShelfPainting::toneColor(
                m_warning ? qm::VMStatus::Tone::paused : qm::VMStatus::Tone::problem, isDark(this));
            // Besides saving work, this is what stops the recursion through changeEvent().
            if (palette().color(QPalette::WindowText) == color)
                return;
            QPalette changed = palette();
            changed.setColor(QPalette::WindowText, color);
            setPalette(changed);
        }
        bool m_warning;
    };

    // Whether `widget` is among the items of `layout` or of a layout within it.
    bool laysOut(QLayout* layout, QWidget* widget)
    {
        // An item holding a widget or a spacer has no layout of its own, so the recursion ends
        // here. It follows nested layouts but does not enter the layouts inside child widgets.
        if (!layout)
            return false;
        for (int index = 0; index < layout->count(); ++index) {
            auto* item = layout->itemAt(index);
            if (item->widget() == widget || laysOut(item->layout(), widget))
                return true;
        }
        return false;
    }

    bool optionHeld()
    {
        // Alt-click is often the window manager's move gesture, so Shift counts as the Option key too.
        auto modifiers = QGuiApplication::keyboardModifiers();
        return modifiers & (Qt::AltModifier | Qt::ShiftModifier);
    }

}

// Page 0 is the empty state and page 1 the scrolling column; refresh() picks between them by
// index, so the order of the two addWidget() calls matters. What differs from VM to VM is left
// blank or at a default here and filled in by refresh().
InspectorView::InspectorView(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent)
    : QStackedWidget(parent)
    , m_model(std::move(model))
    , m_hooks(hooks)
    , m_host(std::make_unique<AppModelWindowHost>([this] { return m_model; }))
{
    setObjectName(QStringLiteral("inspector"));
    auto* empty = new TarnwellEmptyState(QStringLiteral("shippingbox"), QStringLiteral("No Selection"),
        QStringLiteral("Select a VM to see its details."));
    addWidget(empty);

    auto* scroll = new QScrollArea;
    m_scroll = scroll;
    // The column takes the viewport's width, so long texts wrap or are cut. Together with the
    // hidden horizontal bar this means the pane scrolls up and down only.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    tarnwell::scrollsPastControls(scroll);
    // Over the column and only while it scrolls: the narrow column keeps its width for its values.
    tarnwell::useOverlayScrollBars(scroll);
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_content);
    // placePill() reads these margins back from the layout, so changing them here needs no change
    // there.
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    scroll->setWidget(m_content);
    addWidget(scroll);

    m_screen = new ScreenWidget(12, m_content);
    column->addWidget(m_screen);
    connect(m_screen, &ScreenWidget::actionClicked, this, &InspectorView::runPrimaryAction);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* nameRow = row();
    auto* icon = new IconButton(m_content);
    icon->drop = [this](const QMimeData* data) { return dropOnIcon(data); };
    connect(icon, &QToolButton::clicked, this, [this] {
        // The picker needs a VM with a readable configuration. refresh() also disables the button
        // without one; this covers a click that comes before the next refresh.
        if (!m_item || !m_item->config())
            return;
        auto* picker = new IconPicker(m_item, m_hooks, m_icon);
        // Each click makes a new picker, which deletes itself when closed, so no pointer to it is
        // kept.
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->popUp(m_icon);
    });
    m_icon = icon;
    // One line, cut in the middle where the column is narrow, the whole name as its tooltip.
    m_name = new StorageLabel(QString(), Style::title3, false, StorageLabel::Fit::middle, false, m_content);
    m_lock = new TemplateMark(m_content);
    m_lock->setToolTip(QStringLiteral("Template \u00B7 Starting it creates a copy"));
    m_lock->setAccessibleName(QStringLiteral("Template"));
    m_pill = new PillWidget(m_content);
    nameRow->addWidget(m_icon);
    // The name takes the spare width of the row, which pushes the lock and the pill to the right
    // edge.
    nameRow->addWidget(m_name, 1);
    nameRow->addWidget(m_lock, 0, Qt::AlignVCenter);
    nameRow->addSpacing(4);
    nameRow->addWidget(m_pill);
    header->addLayout(nameRow);
    m_nameRow = nameRow;
    // Where the pill would cut the name, it takes a line of its own under the name.
    m_pillRow = row();
    // Keeps the pill at the left: placePill() inserts it at index 0, in front of this stretch.
    m_pillRow->addStretch(1);
    header->addLayout(m_pillRow);
    // The room for the pill depends on the width of the column, which also changes when the view's
    // own size does not drive it directly. eventFilter() waits for its resize.
    m_content->installEventFilter(this);
    m_summary = new KitLabel(QString(), int(Style::callout), KitLabel::Tone::secondary, m_content);
    m_summary->setWordWrap(true);
    header->addWidget(m_summary);
    column->addLayout(header);

    // The block for a VM that is not installed yet or cannot be read. refresh() shows it as a
    // whole and then chooses which of its texts and buttons apply.
    m_install = new QWidget(m_content);
    auto* install = new QVBoxLayout(m_install);
    install->setContentsMargins(0, 0, 0, 0);
    install->setSpacing(8);
    m_installTitle = new KitLabel(QString(), int(Style::headline), KitLabel::Tone::primary, m_install);
    m_installProgress = new QProgressBar(m_install);
    m_installProgress->setTextVisible(false);
    m_installProgress->setMaximumHeight(6);
    m_installMessage = new KitLabel(QString(), int(Style::callout), KitLabel::Tone::secondary, m_install);
    m_installMessage->setWordWrap(true);
    // The cause of a failed install is read, not glanced at: secondary, like the message above it.
    m_installDetail = new KitLabel(QString(), int(Style::footnote), KitLabel::Tone::secondary, m_install);
    m_installDetail->setWordWrap(true);
    // Lets the text of a failure be selected and copied.
    m_installDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    install->addWidget(m_installTitle);
    install->addWidget(m_installProgress);
    install->addWidget(m_installMessage);
    install->addWidget(m_installDetail);
    auto* installButtons = row();
    m_pause = smallButton(QStringLiteral("Pause"), m_install);
    m_pause->setToolTip(QStringLiteral("Pause the download; Resume continues where it left off"));
    m_resume = smallButton(QStringLiteral("Resume"), m_install);
    m_cancelInstall = smallButton(QStringLiteral("Cancel\u2026"), m_install);
    m_cancelInstall->setToolTip(QStringLiteral("Stop installing and delete this VM"));
    m_tryAgain = smallButton(QStringLiteral("Try Again"), m_install);
    m_link = new QLabel(m_install);
    // A link of our own, its address and title escaped where it is set.
    m_link->setTextFormat(Qt::RichText);
    // With this off, the label reports the click through linkActivated instead of opening the
    // address itself, and the handler below opens it.
    m_link->setOpenExternalLinks(false);
    connect(m_link, &QLabel::linkActivated, this, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    for (QWidget* button : { static_cast<QWidget*>(m_pause), static_cast<QWidget*>(m_resume),
             static_cast<QWidget*>(m_cancelInstall), static_cast<QWidget*>(m_tryAgain), static_cast<QWidget*>(m_link) })
        installButtons->addWidget(button);
    installButtons->addStretch(1);
    install->addLayout(installButtons);
    column->addWidget(m_install);
    connect(m_pause, &QAbstractButton::clicked, this, [this] {
        if (m_item)
            m_model->installs()->setPaused(m_item->id(), true);
    });
    connect(m_resume, &QAbstractButton::clicked, this, [this] {
        // Pausing only sets the mark. Resuming has to clear it and also start the install again.
        if (m_item) {
            m_model->installs()->setPaused(m_item->id(), false);
            m_model->installs()->start(m_item, m_model->host());
        }
    });
    connect(m_cancelInstall, &QAbstractButton::clicked, this, [this] {
        if (m_item)
            m_model->cancelInstall(m_item);
    });
    connect(m_tryAgain, &QAbstractButton::clicked, this, [this] {
        // Unlike the other install buttons, this one also asks for a configuration, which a VM
        // that could not be read lacks.
        if (m_item && m_item->config())
            m_model->installs()->retry(m_item, m_model->host());
    });

    m_startProblem = new QWidget(m_content);
    m_startProblem->setObjectName(QStringLiteral("startProblem"));
    auto* startProblem = new QVBoxLayout(m_startProblem);
    startProblem->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_startProblem);
    m_installerNote = new KitLabel(QString(), int(Style::callout), KitLabel::Tone::secondary, m_content);
    m_installerNote->setWordWrap(true);
    column->addWidget(m_installerNote);
    m_saveError = new InspectorNoticeLabel(m_content);
    column->addWidget(m_saveError);

    m_activity = new QWidget(m_content);
    auto* activity = new QVBoxLayout(m_activity);
    activity->setContentsMargins(0, 0, 0, 0);
    activity->setSpacing(6);
    auto* activityRow = row();
    m_activityTitle = new KitLabel(QString(), int(Style::callout), KitLabel::Tone::primary, m_activity);
    m_activityPercent = new KitLabel(QString(), int(Style::footnote), KitLabel::Tone::secondary, m_activity);
    m_activityCancel = new QToolButton(m_activity);
    m_activityCancel->setText(QStringLiteral("\u2715"));
    m_activityCancel->setAutoRaise(true);
    m_activityCancel->setToolTip(QStringLiteral("Cancel"));
    m_activityCancel->setAccessibleName(QStringLiteral("Cancel"));
    activityRow->addWidget(m_activityTitle, 1);
    activityRow->addWidget(m_activityPercent);
    activityRow->addWidget(m_activityCancel);
    activity->addLayout(activityRow);
    m_activityProgress = new QProgressBar(m_activity);
    m_activityProgress->setTextVisible(false);
    m_activityProgress->setMaximumHeight(6);
    activity->addWidget(m_activityProgress);
    column->addWidget(m_activity);
    connect(m_activityCancel, &QToolButton::clicked, this, [this] {
        // Raises the operation's cancel flag; the row stays until the operation ends its entry.
        if (m_item)
            m_model->activity().cancel(m_item->id());
    });

    m_tabs = new QWidget(m_content);
    auto* tabs = row(0);
    m_tabPicker = new SoftSegmented(
        { QStringLiteral("Details"), QStringLiteral("Snapshots") }, QStringLiteral("Details"), m_tabs);
    m_tabPicker->setAccessibleName(QStringLiteral("View"));
    // Equal stretches on both sides centre the picker.
    tabs->addStretch(1);
    tabs->addWidget(m_tabPicker);
    tabs->addStretch(1);
    m_tabs->setLayout(tabs);
    column->addWidget(m_tabs);
    connect(m_tabPicker, &SoftSegmented::selectionChanged, this,
        [this](const QString& value) { selectTab(value == QStringLiteral("Snapshots")); });

    m_details = new QWidget(m_content);
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(16);
    details->addWidget(divider(m_details));
    m_facts = new FactsGrid(m_details);
    m_facts->setObjectName(QStringLiteral("facts"));
    details->addWidget(m_facts);
    // The two buttons wrap where the pane is too narrow for both side by side.
    auto* settingsButtons = new QWidget(m_details);
    auto* settingsRow = new FlowLayout(settingsButtons, 8);
    m_settings = smallButton(QStringLiteral("VM Settings\u2026"), settingsButtons);
    m_settings->setToolTip(QStringLiteral("VM Settings (Ctrl+Alt+,)"));
    settingsRow->addWidget(m_settings);
    m_discardSavedState = smallButton(QStringLiteral("Discard Saved State\u2026"), settingsButtons);
    m_discardSavedState->setObjectName(QStringLiteral("discardSavedState"));
    m_discardSavedState->setToolTip(QStringLiteral("The VM then starts fresh instead of resuming"));
    settingsRow->addWidget(m_discardSavedState);
    details->addWidget(settingsButtons);
    connect(m_settings, &QAbstractButton::clicked, this, [this] {
        // The hook may be empty. buildDetails() disables the button then, and the test here keeps
        // an empty function from being called.
        if (m_item && m_hooks.showSettings)
            m_hooks.showSettings(m_item);
    });
    connect(m_discardSavedState, &QAbstractButton::clicked, this, [this] {
        if (m_item)
            m_model->askToDiscardSavedState(m_item);
    });
    m_storage = new InspectorNoticeLabel(m_details);
    details->addWidget(m_storage);
    m_acceleration = new InspectorNoticeLabel(m_details);
    details->addWidget(m_acceleration);
    m_machineOptions = new MachineOptionsSection(m_model, m_details);
    details->addWidget(m_machineOptions);
    m_guestRows = new InspectorGuestRows(m_model, m_details);
    details->addWidget(m_guestRows);
    details->addWidget(divider(m_details));
    m_organize = new OrganizeSection(m_model, m_hooks, m_details);
    details->addWidget(m_organize);
    column->addWidget(m_details);

    // Holds no page until setSnapshotsPage() hands one over; until then refresh() keeps it and the
    // tab picker hidden.
    m_snapshots = new QWidget(m_content);
    auto* snapshots = new QVBoxLayout(m_snapshots);
    snapshots->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_snapshots);
    // Takes up the height left over, so a short column stays at the top instead of spreading its
    // sections apart.
    column->addStretch(1);

    auto changed = [this] { scheduleRefresh(); };
    // These subscriptions last as long as the view. Those tied to one VM are kept in a list of
    // their own, which watch() empties whenever the VM changes.
    m_subscriptions.push_back(m_model->observe(changed));
    m_subscriptions.push_back(m_model->installs()->pausedIDs.subscribe([changed](auto&) { changed(); }));
    m_subscriptions.push_back(m_model->activity().observe(changed));
    // The guest's address and its agent come and go while the VM runs.
    m_subscriptions.push_back(qm::GuestNetworkMonitor::shared().observe(changed));
    m_subscriptions.push_back(qm::LinuxAgentServices::shared().observe(changed));
    // Comes last, when the widgets exist. m_item is already null, so this skips the change of VM
    // and goes straight to refresh(), which shows the empty page.
    setItem(nullptr);
}

InspectorView::~InspectorView() = default;

// Takes over the page, which must not be null, by making it a child of the snapshots container. It
// counts from the next refresh(), where its presence decides whether the tab picker is offered.
void InspectorView::setSnapshotsPage(QWidget* page)
{
    m_snapshotsPage = page;
    page->setParent(m_snapshots);
    m_snapshots->layout()->addWidget(page);
}

// Returns whether the picture was taken, which becomes the answer to the drag. Only one file is
// tried: of a web address, a.png and b.png, the hook gets a.png, and b.png is not tried even if
// the hook refuses the first.
bool InspectorView::dropOnIcon(const QMimeData* data)
{
    if (!m_item || !m_item->config() || !m_hooks.setCustomIcon)
        return false;
    // The first file among the dropped addresses; web addresses and the rest are passed over.
    for (const auto& url : data->urls())
        if (url.isLocalFile())
            return m_hooks.setCustomIcon(m_item, std::filesystem::path(url.toLocalFile().toStdString()));
    return false;
}

// With the same VM again this is just a refresh: the scroll position and the disc menu stay as
// they are. Another VM, or none, swaps what is bound to the item before the pane is filled.
void InspectorView::setItem(std::shared_ptr<qm::VMItem> item)
{
    if (item != m_item) {
        // The argument is empty after the move, so the lines below have to use m_item.
        m_item = std::move(item);
        watch();
        if (m_discMenu)
            m_discMenu->deleteLater();
        // Made before the refresh() at the end, since updateDiscCell() attaches whatever menu
        // m_discMenu holds by then. The old one is deleted a turn later rather than at once, in
        // case this call came from within it.
        m_discMenu = m_item ? new RemovableMediaMenu(m_item, window(), *m_host, m_model->preferences(), this) : nullptr;
        m_organize->setItem(m_item);
        m_machineOptions->setItem(m_item);
        // Another VM's details start with its name and state, not where the last one was left.
        m_scroll->verticalScrollBar()->setValue(0);
        // Sent before refresh(), so a listener sees the new VM in m_item while the widgets still
        // show the previous one.
        Q_EMIT itemChanged();
    }
    refresh();
}

// Has to follow each change of m_item. The old subscriptions go first, so a VM no longer shown
// stops causing refreshes; with no VM that is all it does.
void InspectorView::watch()
{
    m_itemSubscriptions.clear();
    if (!m_item)
        return;
    m_itemSubscriptions.push_back(m_item->observe([this] { scheduleRefresh(); }));
    // The runner has its own observers: its changes of state and its problem come from here, apart
    // from those of the item.
    m_itemSubscriptions.push_back(m_item->runner()->observe([this] { scheduleRefresh(); }));
}

// Collects changes: five notifications in one turn of the event loop lead to one refresh. Callers
// must not expect the widgets to be up to date when it returns.
void InspectorView::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    // Passing this as the context cancels the timer if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // A direct refresh() in the meantime has cleared the mark, and the timer then has nothing
        // left to do.
        if (m_refreshPending)
            refresh();
    });
}

void InspectorView::selectTab(bool snapshots)
{
    // The choice is kept in the preferences rather than per VM, so it carries over to the next VM
    // selected. refresh() reads it back from there.
    m_model->preferences().setValue(tabKey, qm::Json(snapshots ? "snapshots" : "details"));
    refresh();
}

void InspectorView::runPrimaryAction()
{
    if (!m_item)
        return;
    // Asked at the moment of the click, not remembered from the last refresh, because the VM's
    // state may have changed since the button was drawn.
    auto action = m_model->primaryAction(*m_item);
    if (!action)
        return;
    // The modifier matters for a start only. For any other action, or where the hook is empty, the
    // click does the usual thing.
    if (*action == qm::VMAction::start && optionHeld() && m_hooks.runWithoutSaving)
        m_hooks.runWithoutSaving(m_item);
    else
        m_model->perform(*action, m_item);
}

// Fills the whole pane from the current state and can be called at any time. Steps that would
// disturb the user, such as replacing a problem view or a fact row, compare first and act only on
// a difference.
void InspectorView::refresh()
{
    // Cleared at the start, so a change reported while this runs schedules another refresh instead
    // of being swallowed.
    m_refreshPending = false;
    if (!m_item) {
        setCurrentIndex(0);
        return;
    }
    // The item may have left the library meanwhile.
    if (!m_model->itemWithID(m_item->id())) {
        // With the item gone, watch() only drops its subscriptions, and the sections that hold the
        // item themselves are told to let go of it.
        m_item.reset();
        watch();
        m_organize->setItem(nullptr);
        m_machineOptions->setItem(nullptr);
        setCurrentIndex(0);
        return;
    }
    // Done before the widgets are filled: a stacked widget hides the pages that are not current,
    // and layOutNow() goes by isVisible().
    setCurrentIndex(1);
    // Facts are gathered once and turned into a presentation once, so the screen and the pill
    // below agree on the state they show.
    auto facts = qm::ShelfFacts::of(*m_model, *m_item);
    auto shown = qm::VMPresenter::present(facts, m_model->now());
    const auto& config = m_item->config();

    m_screen->show(m_item, qm::ShelfFacts::thumbnail(*m_model, *m_item), shown, facts.glyph, true);
    // The cast holds because the constructor stores an IconButton in m_icon and nothing here
    // replaces it.
    static_cast<IconButton*>(m_icon)->item = m_item;
    m_icon->setEnabled(config.has_value());
    m_icon->update();
    QString name = QString::fromStdString(facts.name);
    m_name->setFullText(name);
    m_lock->setVisible(facts.readable && facts.isTemplate);
    m_pill->setPresentation(shown);
    // After the name, the lock and the pill have been set, since it measures all three.
    placePill();
    m_summary->setText(QString::fromStdString(facts.summary));
    // An unreadable VM's summary is its problem, which the section below already says.
    m_summary->setVisible(facts.readable);

    // A VM without a configuration counts as pending too, so its problem appears in the install
    // section.
    bool pending = !config || !config->isInstalled();
    m_install->setVisible(pending);
    if (pending) {
        std::optional<std::string> lastError;
        if (config && config->pendingInstall)
            lastError = config->pendingInstall->lastError;
        bool canPause = config && qm::ShelfFacts::canPauseDownload(*config, facts.phase);
        auto section = qm::InstallSection::make(facts, canPause, lastError);
        bool progress = section.form == qm::InstallSection::Form::inProgress;
        m_installProgress->setVisible(progress);
        if (progress) {
            // A range of 0 to 0 makes Qt show a busy bar, used while the fraction is unknown.
            // Otherwise the bar counts in thousandths: 0.5 becomes 500 of 1000.
            m_installProgress->setRange(0, section.fraction ? 1000 : 0);
            m_installProgress->setValue(section.fraction ? int(*section.fraction * 1000) : 0);
        }
        m_installTitle->setVisible(!section.title.empty());
        m_installTitle->setText(QString::fromStdString(section.title));
        m_installMessage->setText(QString::fromStdString(section.message));
        m_installDetail->setVisible(section.detail.has_value());
        m_installDetail->setText(QString::fromStdString(section.detail.value_or("")));
        m_pause->setVisible(section.offersPause);
        m_resume->setVisible(section.offersResume);
        m_cancelInstall->setVisible(section.offersCancel);
        m_tryAgain->setVisible(section.offersTryAgain);
        m_link->setVisible(section.linkURL.has_value());
        if (section.linkURL)
            m_link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                .arg(QString::fromStdString(*section.linkURL).toHtmlEscaped(),
                                    QString::fromStdString(section.linkTitle.value_or("")).toHtmlEscaped()));
    }

    showStartProblem();
    std::optional<std::string> note;
    // The note is for VMs already installed, so it does not appear together with the install
    // section above.
    if (config && config->isInstalled()) {
        // The system's name, never the guest category's ("Other"); no "Start it" while it runs.
        auto state = m_item->runner()->state();
        note = qm::InstallerSession::stageNote(facts.stage, qm::InstallerSessions::distributionName(*m_item),
            state != qm::VMState::stopped && state != qm::VMState::error);
    }
    m_installerNote->setVisible(note.has_value());
    m_installerNote->setText(QString::fromStdString(note.value_or("")));
    const auto& saveError = m_item->saveError();
    m_saveError->setVisible(saveError.has_value());
    if (saveError)
        m_saveError->set(QStringLiteral("exclamationmark.triangle.fill"), QString::fromStdString(*saveError),
            qm::VMStatus::Tone::problem);

    const auto& entries = m_model->activity().entries();
    // At most one entry is looked up for the VM, by its id; without one the row is hidden and its
    // old contents are left alone.
    auto entry = entries.find(m_item->id());
    m_activity->setVisible(entry != entries.end());
    if (entry != entries.end()) {
        m_activityTitle->setText(QString::fromStdString(entry->second.title));
        auto fraction = entry->second.fraction;
        m_activityPercent->setVisible(fraction.has_value());
        m_activityPercent->setText(QString::fromStdString(fraction ? qm::VMPresenter::percentText(*fraction) : ""));
        m_activityCancel->setVisible(entry->second.canCancel);
        m_activityProgress->setRange(0, fraction ? 1000 : 0);
        // The fraction is held between 0 and 1 first: 1.2 would give 1200, which is outside the
        // range, and QProgressBar ignores such a value.
        m_activityProgress->setValue(fraction ? int(std::clamp(*fraction, 0.0, 1.0) * 1000) : 0);
    }

    bool installed = config && config->isInstalled();
    // The details are the default when nothing is stored, and a VM not yet installed shows them
    // whatever the stored choice is.
    bool snapshots = installed && m_model->preferences().stringValue(tabKey, "details") == "snapshots";
    // Without a snapshots page there is nothing to switch to.
    m_tabs->setVisible(installed && m_snapshotsPage);
    m_tabPicker->setSelection(snapshots ? QStringLiteral("Snapshots") : QStringLiteral("Details"));
    // A stored choice of snapshots falls back to the details when no page was handed over;
    // otherwise both halves would be hidden. The preference itself is not touched.
    snapshots = snapshots && m_snapshotsPage;
    m_details->setVisible(config.has_value() && !snapshots);
    m_snapshots->setVisible(snapshots && m_snapshotsPage);
    // buildDetails() reads the configuration without testing it, so this condition is its
    // precondition. Behind the snapshots tab the rows are left stale and brought up to date when
    // the details return.
    if (config && !snapshots)
        buildDetails();
    m_organize->setItem(m_item);
    m_organize->refresh();
    // Last, because it settles the layout requests raised by the changes above.
    layOutNow();
}

void InspectorView::layOutNow()
{
    // New words and new rows ask for a new layout one level of the column at a time, a turn of the
    // event loop each, and each turn paints the rows squeezed into the room the column had before:
    // a longer value shows cut for a few frames. Done here instead, before anything paints: the
    // rows added to a layout shown as Qt would show them a turn later, then the layouts innermost
    // first, each asking its parent's again.
    auto inner = m_content->findChildren<QWidget*>();
    // Qt marks a widget on which show() or hide() was called. One hidden on purpose, such as the
    // disc note, is therefore left hidden, and only new rows that nobody has touched yet are
    // shown.
    for (auto* widget : inner)
        if (widget->isHidden() && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide)
            && widget->parentWidget()->isVisible() && laysOut(widget->parentWidget()->layout(), widget))
            widget->show();
    // findChildren() lists a parent before its children, so walking the list backwards reaches the
    // inner widgets first. Only layout requests are delivered; other posted events, deferred
    // deletions among them, wait for their turn.
    for (auto at = inner.crbegin(); at != inner.crend(); ++at)
        QCoreApplication::sendPostedEvents(*at, QEvent::LayoutRequest);
    // The column is not among its own children, so it is handled here, then the viewport and the
    // scroll area around it.
    for (QWidget* outer : { m_content, m_scroll->viewport(), static_cast<QWidget*>(m_scroll) })
        QCoreApplication::sendPostedEvents(outer, QEvent::LayoutRequest);
}

// Shows why the last start failed, while the VM is stopped or in error. The view is rebuilt only
// when its content would differ, so the many refreshes in between leave it, and whatever the user
// is doing in it, alone. Needs m_item to be set.
void InspectorView::showStartProblem()
{
    auto state = m_item->runner()->state();
    bool stopped = state == qm::VMState::stopped || state == qm::VMState::error;
    const auto& problem = m_item->runner()->problem();
    // Everything the view depends on, joined into one string to compare. The id keeps two VMs with
    // the same problem apart, and the last part changes the string when a saved state appears or
    // goes. Empty means there is nothing to show.
    QString shown;
    if (problem && stopped)
        shown = QString::fromStdString(m_item->id().text() + "\n" + problem->title() + "\n" + problem->message() + "\n"
            + problem->underlying().value_or("") + (m_item->hasSavedState() ? "\nsaved" : ""));
    m_startProblem->setVisible(!shown.isEmpty());
    if (shown == m_startProblemShown)
        return;
    m_startProblemShown = shown;
    for (auto* old : m_startProblem->findChildren<StartProblemView*>(Qt::FindDirectChildrenOnly)) {
        // Deletion waits for the event loop; without hiding it first the old view would stand
        // beside the new one until then.
        old->hide();
        old->deleteLater();
    }
    // The string is filled only when there is a problem, so dereferencing it here holds.
    if (!shown.isEmpty())
        m_startProblem->layout()->addWidget(new StartProblemView(m_item, *problem, true, *m_host, m_startProblem));
}

// Returns a cell without a parent, for the grid to adopt, and sets m_discButton and m_discNote as
// it goes. Both must be set before updateDiscCell() is called at the end, which fills them in.
QWidget* InspectorView::makeDiscCell()
{
    auto* cell = new QWidget;
    auto* stack = new QVBoxLayout(cell);
    // The cell reaches past its place in the grid by this margin, room for the button's focus ring.
    stack->setContentsMargins(discBleed, discBleed, discBleed, discBleed);
    stack->setSpacing(2);
    auto* button = new DiscButton(cell);
    button->setObjectName(QStringLiteral("discMenu"));
    button->setAutoRaise(true);
    // A press opens the menu directly; the button has no action of its own.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setFont(TarnwellType::font(Style::callout));
    button->setAccessibleName(QStringLiteral("CD/DVD"));
    // Aligned left, the button is given its hinted width instead of being stretched over the cell,
    // so the focus ring and the area that reacts to the pointer stay around the words.
    stack->addWidget(button, 0, Qt::AlignLeft);
    m_discButton = button;
    m_discNote = new KitLabel(QString(), int(Style::footnote), KitLabel::Tone::secondary, cell);
    m_discNote->setWordWrap(true);
    m_discNote->hide();
    stack->addWidget(m_discNote);
    updateDiscCell();
    return cell;
}

// Brings the existing cell up to date without rebuilding it. Needs m_item and both disc pointers,
// which holds whenever a disc row is among m_factRows.
void InspectorView::updateDiscCell()
{
    auto status = qm::RemovableMedia::currentStatus(*m_item);
    auto* button = static_cast<DiscButton*>(m_discButton);
    auto name = QString::fromStdString(status.displayName());
    // Compared with the whole name, since the shown one may be cut.
    if (button->fullText() != name)
        button->setFullText(name);
    button->setToolTip(status.path ? QString::fromStdString(*status.path) : QStringLiteral("No disc"));
    // setItem() makes a new menu for each VM, while the row and its button may be kept from the
    // previous one.
    if (button->menu() != m_discMenu)
        button->setMenu(m_discMenu);
    auto note = status.pendingNote();
    m_discNote->setText(QString::fromStdString(note.value_or("")));
    m_discNote->setVisible(note.has_value());
}

void InspectorView::measureDisk()
{
    // Another VM starts from an empty measure, so the previous VM's figures are not shown under
    // its name.
    if (m_disk.id != m_item->id()) {
        m_disk = DiskMeasure {};
        m_disk.id = m_item->id();
    }
    if (m_disk.pending || m_disk.packageBytes == m_item->allocatedBytes())
        return;
    // Recorded before the work begins. If the size goes from 10 GB to 12 GB meanwhile, the refresh
    // after the result finds 12 against 10 and measures again.
    m_disk.packageBytes = m_item->allocatedBytes();
    m_disk.pending = true;
    // The view may be gone by the time the result arrives. The pointer then reads as null, and it
    // is tested on the model's queue, not on the worker.
    QPointer<InspectorView> self(this);
    auto* queue = &m_model->queue();
    // The bundle and the id are captured by value, so the worker does not reach into the view or
    // its current item.
    qm::ThreadPool::shared(qm::TaskPriority::utility)
        .async([self, queue, bundle = m_item->bundle(), id = m_item->id()] {
            auto usage = qm::StorageMeasure::bundleUsage(bundle);
            queue->async([self, usage, id] {
                // A result for a VM that is no longer the one shown is dropped; the measure now in
                // m_disk belongs to another.
                if (!self || self->m_disk.id != id)
                    return;
                self->m_disk.pending = false;
                self->m_disk.usage = usage;
                self->scheduleRefresh();
            });
        });
}

// Works in two passes: it lists the rows wanted and rebuilds the grid only if their kinds or order
// differ from those shown, then updates values and issues in place. Keeping the widgets keeps a
// text selection and an open disc menu alive through the frequent refreshes. Requires a VM with a
// configuration.
void InspectorView::buildDetails()
{
    const auto& config = *m_item->config();
    std::optional<int64_t> savedState;
    if (m_item->hasSavedState())
        savedState = m_item->bundle().savedStateSize();
    // Before the rows are made: even when no result is ready, it has cleared a measure left by
    // another VM, which rows() would otherwise be given.
    measureDisk();
    auto rows = qm::VMDetails::rows(config, m_model->host(), m_disk.usage, savedState);
    // The rows in order, none standing for the disc's, which comes before the saved state's.
    std::vector<const qm::VMDetailRow*> wanted;
    // For Memory, Disk, Saved State the list becomes Memory, Disk, null, Saved State. Turning the
    // flag off after the insertion keeps it to one disc row; if no saved state row is found, the
    // disc goes last. The pointers lead into rows, which must stay unchanged until the end.
    bool showsDisc = qm::VMDetails::showsDiscRow(config);
    for (const auto& detail : rows) {
        if (showsDisc && detail.label == "Saved State") {
            wanted.push_back(nullptr);
            showsDisc = false;
        }
        wanted.push_back(&detail);
    }
    if (showsDisc)
        wanted.push_back(nullptr);

    // The sizes are compared first, so the loop can index both lists. Only the kind of row, its
    // label and its font are looked at; a new value alone is no reason to rebuild.
    bool sameRows = wanted.size() == m_factRows.size();
    for (size_t i = 0; sameRows && i < wanted.size(); ++i) {
        const auto& shown = m_factRows[i];
        sameRows = wanted[i]
            ? !shown.disc && shown.label == wanted[i]->label && shown.monospaced == wanted[i]->monospaced
            : shown.disc;
    }
    if (!sameRows) {
        m_facts->clear();
        m_factRows.clear();
        // The button and the note went with the cleared rows. They are set again by makeDiscCell()
        // if a disc row is wanted, and stay null if not.
        m_discButton = nullptr;
        m_discNote = nullptr;
        for (const auto* detail : wanted) {
            FactRow row;
            if (!detail) {
                row.disc = true;
                m_facts->addRow(new KitLabel(QStringLiteral("CD/DVD"), int(Style::callout), KitLabel::Tone::secondary),
                    makeDiscCell(), discBleed);
                m_factRows.push_back(std::move(row));
                continue;
            }
            row.label = detail->label;
            row.monospaced = detail->monospaced;
            auto* label
                = new KitLabel(QString::fromStdString(detail->label), int(Style::callout), KitLabel::Tone::secondary);
            auto* cell = new QWidget;
            row.cell = new QVBoxLayout(cell);
            row.cell->setContentsMargins(0, 0, 0, 0);
            row.cell->setSpacing(2);
            // Words wrap where the column is narrow; a path or an address, which has no words to
            // wrap at, is cut in the middle on one line with the whole value as its tooltip.
            row.value = new StorageLabel(QString(), detail->monospaced ? Style::mono : Style::callout, false,
                detail->monospaced ? StorageLabel::Fit::middle : StorageLabel::Fit::wrap, !detail->monospaced);
            row.value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            row.cell->addWidget(row.value);
            m_facts->addRow(label, cell);
            m_factRows.push_back(std::move(row));
        }
    }
    // Here m_factRows matches wanted entry by entry, either found so above or just rebuilt so. A
    // row that is not the disc's therefore has a non-null entry at the same index.
    for (size_t i = 0; i < wanted.size(); ++i) {
        auto& row = m_factRows[i];
        if (row.disc) {
            updateDiscCell();
            continue;
        }
        const auto& detail = *wanted[i];
        // The same text set again would drop a selection in it.
        auto value = QString::fromStdString(detail.value);
        if (row.value->fullText() != value)
            row.value->setFullText(value);
        // Nothing to do while the issues are the same and their lines exist. A new row starts with
        // none of either, so one without issues passes straight through.
        if (row.issues == detail.issues && row.issueLines.size() == detail.issues.size())
            continue;
        for (auto* line : row.issueLines) {
            // Taken out of the layout and hidden at once, because the deletion itself waits for
            // the event loop.
            row.cell->removeWidget(line);
            line->hide();
            line->deleteLater();
        }
        row.issueLines.clear();
        for (const auto& issue : detail.issues) {
            auto* line = new IssueLine(QString::fromStdString(issue.message), issue.warning);
            // Not shown explicitly here: layOutNow() does that for new rows before they are
            // painted.
            row.cell->addWidget(line);
            row.issueLines.push_back(line);
        }
        row.issues = detail.issues;
    }
    m_settings->setEnabled(bool(m_hooks.showSettings));
    auto state = m_item->runner()->state();
    // As the Machine menu offers it: not while a long operation (a clone, an export) uses the VM.
    m_discardSavedState->setVisible(m_item->hasSavedState()
        && (state == qm::VMState::stopped || state == qm::VMState::error) && !m_model->activity().isBusy(m_item->id()));
    m_guestRows->setItem(m_item);
    // The warning is about the volume the model reports, not about this VM, so it can appear under
    // each of them.
    auto warning = qm::VMDetails::storageWarning(m_model->volume());
    m_storage->setVisible(warning.has_value());
    if (warning)
        m_storage->set(QString::fromStdString(warning->symbol), QString::fromStdString(warning->title), warning->tone);
    // Asked once: joining the group takes a new login, and so a new application.
    static const auto kvmProblem = qm::KVMProbe::accessProblem();
    auto slow = qm::VMDetails::accelerationWarning(kvmProblem);
    m_acceleration->setVisible(slow.has_value());
    if (slow)
        m_acceleration->set(QString::fromStdString(slow->symbol), QString::fromStdString(slow->title), slow->tone);
}

// Watches without interfering: the event goes on to the base class, whose answer is returned.
bool InspectorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content && event->type() == QEvent::Resize)
        placePill();
    return QStackedWidget::eventFilter(watched, event);
}

// Moves the pill between the name's row and a line of its own, by measuring what the name needs
// against what the column has. It runs after each refresh of the texts and at each change of the
// column's width.
void InspectorView::placePill()
{
    int spacing = m_nameRow->spacing();
    // What is left for the name and the pill: with a column of 300, margins of 16 on both sides,
    // an icon hint of 24 and a spacing of 8, that is 300 - 32 - 24 - 8 = 236.
    int room = m_content->contentsRect().width() - m_content->layout()->contentsMargins().left()
        - m_content->layout()->contentsMargins().right() - m_icon->sizeHint().width() - spacing;
    // Measured on the whole name, with 2 pixels to spare; the shown text may already be cut and
    // would make the pill seem to fit.
    int name = m_name->fontMetrics().horizontalAdvance(m_name->fullText()) + 2;
    // isVisibleTo() asks whether the lock would show once the column does, so the answer is also
    // right before the window opens. A template's name then needs 16 + 8 = 24 more.
    if (m_lock->isVisibleTo(m_content))
        name += m_lock->sizeHint().width() + spacing;
    // The gap between name and pill is taken as 8 + 4 + 8 = 20, the 4 being the extra space the
    // constructor puts in front of the pill.
    bool beside = ShelfPainting::pillFitsBeside(m_pill->presentation(), name, spacing + 4 + spacing, room);
    // indexOf() is -1 when the pill is not in the row. Leaving early when nothing changes keeps
    // the layouts from being invalidated at every step of a resize.
    bool isBeside = m_nameRow->indexOf(m_pill) >= 0;
    if (beside == isBeside)
        return;
    if (beside) {
        m_pillRow->removeWidget(m_pill);
        // Appended at the end, which is its first place: after the lock and the fixed space, both
        // of which stay in the row.
        m_nameRow->addWidget(m_pill);
    } else {
        m_nameRow->removeWidget(m_pill);
        // Under the name, where the name starts.
        m_pillRow->setContentsMargins(m_icon->sizeHint().width() + spacing, 0, 0, 0);
        m_pillRow->insertWidget(0, m_pill);
    }
}

// The rectangle of the disc's name as shown, in this view's coordinates and without the chevron;
// an empty one when no disc button is showing.
QRect InspectorView::discTextRect() const
{
    // A replaced row's button lingers hidden until its deletion.
    for (auto* found : m_content->findChildren<QToolButton*>(QStringLiteral("discMenu"))) {
        if (!found->isVisibleTo(m_content))
            continue;
        auto words = static_cast<DiscButton*>(found)->textRect();
        return { found->mapTo(this, words.topLeft()), words.size() };
    }
    return {};
}

// Lists what the pane shows now: labels as they are, buttons in square brackets, the pill in round
// ones. The order is by kind, not by place on screen. A link in a label comes with its markup,
// since text() returns what was set.
QStringList InspectorView::shownTexts() const
{
    QStringList texts;
    if (currentIndex() == 0) {
        texts << QStringLiteral("No Selection");
        return texts;
    }
    for (auto* label : m_content->findChildren<QLabel*>()) {
        // Visibility is asked relative to the column, so the list is also right while the window
        // itself is not open.
        if (!label->isVisibleTo(m_content) || label->text().isEmpty())
            continue;
        texts << label->text();
    }
    for (auto* button : m_content->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(m_content) && !button->text().isEmpty())
            texts << QStringLiteral("[%1]").arg(button->text());
    if (m_pill->isVisibleTo(m_content))
        texts << QStringLiteral("(%1)").arg(m_pill->text());
    return texts;
}

}
