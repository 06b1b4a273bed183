/*
 * Lays out a VM's settings as a sidebar of sections, a stack of scrolled pages and a footer, and
 * keeps them in step with the model. Input goes to the model first: choosing a row sets the
 * model's section, and the buttons ask it to revert or save. Each notice from the model then runs
 * refresh, which reads one review and updates marks, rows, pages, banner and buttons from it. The
 * sidebar and the stack are filled in the same loop, so a row number is also a page index. The
 * effective screenshot privacy is followed alongside and reported through privacyChanged.
 */
#include "Quillmoor/VMSettings/VMSettingsView.h"

#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "QuillmoorKit/VMSettings/VMSettingsTexts.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/ScrolledPage.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace quillmoor {

namespace {

    const QColor red(215, 58, 50);
    const QColor orange(222, 120, 0);

    // One of the kit's symbols at a fixed size, in a colour of its own or else its foreground role's,
    // read at every paint so that a change of appearance redraws it in the new ink.
    class SymbolView : public QWidget {
    public:
        SymbolView(QString name, int side, QWidget* parent)
            : QWidget(parent)
            , m_name(std::move(name))
        {
            setFixedSize(side, side);
        }
        void setSymbol(const QString& name, const QColor& color)
        {
            m_name = name;
            m_color = color;
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // A default QColor is invalid and so selects the foreground role's colour. The section
            // symbols rely on this: refresh changes only their role, while the marks keep the red
            // given to them. The drawing is inset by one pixel on each side, so a 16-pixel view
            // paints into 14 by 14.
            auto color = m_color.isValid() ? m_color : palette().color(foregroundRole());
            tarnwell::paintSymbol(painter, m_name, QRectF(rect()).adjusted(1, 1, -1, -1), color);
        }

    private:
        QString m_name;
        QColor m_color;
    };

    // One line, cut at its end with an ellipsis when the row is too narrow.
    class ElidedLabel : public QLabel {
    public:
        ElidedLabel(const QString& text, QWidget* parent)
            : QLabel(text, parent)
        {
            // With the Ignored policy the layout disregards the width of the full text and may
            // make the label narrower than its title; otherwise a long title would push the mark
            // out of the row instead of being cut.
            setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            // Painting replaces QLabel's own, so the role set by refresh has to be looked up here
            // for the selected row to change colour.
            painter.setPen(palette().color(foregroundRole()));
            auto shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
            painter.drawText(contentsRect(), int(Qt::AlignLeft | Qt::AlignVCenter), shown);
        }
    };

    // A hairline one pixel thick across its orientation and stretched by the layout along it. The
    // theme's colour is read at every paint, so there is no stored copy to update.
    class Divider : public QFrame {
    public:
        Divider(Qt::Orientation orientation, QWidget* parent)
            : QFrame(parent)
        {
            if (orientation == Qt::Vertical)
                setFixedWidth(1);
            else
                setFixedHeight(1);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), tarnwell::themeColor(this, tarnwell::ThemeToken::separator));
        }
    };

}

// The line beside the buttons: a symbol and at most two lines of text.
class Banner : public QWidget {
public:
    // This class stays outside the unnamed namespace because the header's `class Banner* m_banner`
    // names quillmoor::Banner; inside it, this would be a different type.
    explicit Banner(QWidget* parent)
        : QWidget(parent)
        , symbol(new SymbolView(QString(), 14, this))
        , text(new QLabel(this))
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        row->addWidget(text, 1);
        text->setObjectName(QStringLiteral("banner"));
        text->setWordWrap(true);
        text->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::callout));
        // Two lines and two spare pixels: a line spacing of 16 gives 34. Longer text is clipped,
        // which is why show() also puts the whole text in the tooltip.
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
        symbol->hide();
    }
    // Hides QWidget::show() for callers holding a Banner. With no banner only the contents go; the
    // widget itself stays in the footer, so its stretch keeps the buttons at the right edge.
    void show(const std::optional<qm::VMSettingsTexts::Banner>& banner)
    {
        if (!banner) {
            text->clear();
            symbol->hide();
            return;
        }
        using Kind = qm::VMSettingsTexts::Banner::Kind;
        QColor color;
        if (banner->kind == Kind::saveError)
            color = red;
        else if (banner->kind == Kind::discardsSavedState)
            color = orange;
        else
            color = tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary);
        // Colouring goes through a copy of the label's palette, so that only the WindowText role
        // differs from what the label had.
        auto palette = text->palette();
        palette.setColor(QPalette::WindowText, color);
        text->setPalette(palette);
        text->setText(QString::fromStdString(banner->text));
        text->setToolTip(QString::fromStdString(banner->text));
        symbol->setSymbol(QString::fromStdString(banner->symbol), color);
        symbol->setVisible(!banner->symbol.empty());
    }

    SymbolView* symbol;
    QLabel* text;
};

VMSettingsView::VMSettingsView(std::shared_ptr<qm::VMSettingsModel> model, VMSettingsEditors editors,
    qm::ScreenshotPrivacy& privacy, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_privacy(privacy)
    , m_sidebarPanel(new QWidget(this))
    , m_sidebar(new QListWidget(m_sidebarPanel))
    , m_pages(new QStackedWidget(this))
    , m_banner(new Banner(this))
    , m_revert(new tarnwell::TarnwellButton(QStringLiteral("Revert"), tarnwell::TarnwellButton::Kind::quiet, this))
    , m_save(new tarnwell::TarnwellButton(QStringLiteral("Save"), tarnwell::TarnwellButton::Kind::prominent, this))
{
    // The widgets and the section maps must exist before the first refresh, which walks all of
    // them.
    build(editors);
    std::weak_ptr<qm::VMSettingsModel> weak = m_model;
    m_following.push_back(m_model->observe([this] { refresh(); }));
    m_following.push_back(m_privacy.observe([this](bool) { followPrivacy(); }));
    auto config = m_model->item()->config();
    // The VM's own choice wins over the application's default: a stored false with a default of
    // true gives false. It is recorded before refresh, whose last step compares against it, so
    // opening the view does not count as a change.
    m_private = config && config->privateScreenshots() ? *config->privateScreenshots() : m_privacy.privateByDefault();
    refresh();
}

VMSettingsView::~VMSettingsView() = default;

void VMSettingsView::build(const VMSettingsEditors& editors)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_sidebar->setObjectName(QStringLiteral("sections"));
    // As wide as the longest title needs beside its symbol and a mark, at least `sidebarWidth`:
    // the desktop's fonts run wider than the ones the width was chosen for.
    int widest = 0;
    for (auto section : m_model->visibleSections())
        widest = std::max(
            widest, m_sidebar->fontMetrics().horizontalAdvance(QString::fromUtf8(qm::title(section).data())));
    // In order: the panel's two side margins of 6, the cell's left margin, the symbol, a gap, the
    // title, a gap, the mark and the cell's right margin. That is 72 plus the title, so titles up
    // to 108 pixels keep the width at 180 and one of 130 makes it 202. A change to the cell's
    // margins, spacing or symbol sizes below has to be repeated here.
    int width = std::max(sidebarWidth, 12 + 8 + 16 + 8 + widest + 8 + 14 + 6);
    m_sidebarPanel->setFixedWidth(width);
    // A plain QWidget does not paint its Window colour unless told to, and applySidebarLook sets
    // the panel's colour through that role.
    m_sidebarPanel->setAutoFillBackground(true);
    auto* panel = new QVBoxLayout(m_sidebarPanel);
    panel->setContentsMargins(6, 10, 6, 10);
    panel->addWidget(m_sidebar);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A short window scrolls the list without taking the titles' width.
    tarnwell::useOverlayScrollBars(m_sidebar);
    m_sidebar->setSpacing(1);
    applySidebarLook();
    row->addWidget(m_sidebarPanel);
    row->addWidget(new Divider(Qt::Vertical, this));

    auto* content = new QWidget(this);
    content->setMinimumWidth(380);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_pages, 1);
    column->addWidget(new Divider(Qt::Horizontal, content));
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->setSpacing(8);
    footer->addWidget(m_banner, 1);
    footer->addSpacing(8);
    footer->addWidget(m_revert);
    footer->addWidget(m_save);
    column->addLayout(footer);
    row->addWidget(content, 1);

    for (auto section : m_model->visibleSections()) {
        // The page is created under the stack, then handed to its scroll area, which takes it
        // over. The map keeps the page itself, not the scroll area, because refresh and page()
        // work with the page.
        auto* page = makeVMSettingsPage(section, m_model, editors, m_privacy, m_pages);
        auto* scroll = new QScrollArea(m_pages);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(page);
        tarnwell::scrollsPastControls(scroll);
        m_pages->addWidget(scroll);
        m_pageOf[section] = page;

        auto* item = new QListWidgetItem(m_sidebar);
        // The section travels with the row as an int; the row handler and refresh both cast or
        // compare it in that form.
        item->setData(Qt::UserRole, int(section));
        auto title = QString::fromUtf8(qm::title(section).data());
        item->setToolTip(title);
        // The title is drawn by the cell widget and the item has no text of its own, so the
        // accessible text is set here for screen readers.
        item->setData(Qt::AccessibleTextRole, title);
        auto* cell = new QWidget(m_sidebar);
        auto* cellRow = new QHBoxLayout(cell);
        cellRow->setContentsMargins(8, 4, 6, 4);
        cellRow->setSpacing(8);
        auto* symbol = new SymbolView(QString::fromUtf8(qm::symbol(section).data()), 16, cell);
        symbol->setObjectName(QStringLiteral("sectionSymbol"));
        auto* label = new ElidedLabel(title, cell);
        label->setObjectName(QStringLiteral("sectionTitle"));
        label->setTextFormat(Qt::PlainText);
        label->setMinimumWidth(20);
        auto* mark = new SymbolView(QStringLiteral("exclamationmark.circle.fill"), 14, cell);
        mark->setSymbol(QStringLiteral("exclamationmark.circle.fill"), red);
        mark->setAccessibleName(QStringLiteral("Needs attention"));
        mark->setToolTip(QStringLiteral("Needs attention"));
        mark->hide();
        cellRow->addWidget(symbol);
        // No fixed gap before the mark: a hidden mark then leaves its room to the title.
        cellRow->addWidget(label, 1);
        cellRow->addWidget(mark);
        // The row is the sidebar's width less the panel's margins of 6 on either side: 168 for a
        // width of 180.
        item->setSizeHint(QSize(width - 12, 30));
        m_sidebar->setItemWidget(item, cell);
        m_markOf[section] = mark;
        m_rowOf[section] = { label, symbol };
    }

    // Connected after the rows are added, so filling the list never writes to the model. Row -1
    // means no current row. While m_refreshing is set the row is following the model, and
    // reporting it back would be an echo.
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_refreshing || row < 0)
            return;
        auto* item = m_sidebar->item(row);
        auto section = qm::VMSettingsSection(item->data(Qt::UserRole).toInt());
        m_model->setSection(section);
    });
    connect(m_revert, &QAbstractButton::clicked, this, [this] { m_model->revert(); });
    connect(m_save, &QAbstractButton::clicked, this, [this] { m_model->requestSave(); });
    auto* saveShortcut = new QShortcut(QKeySequence::Save, this);
    saveShortcut->setContext(Qt::WindowShortcut);
    // The shortcut is separate from the button and works from any focus in the window, so it has
    // to check for itself that saving is currently allowed.
    connect(saveShortcut, &QShortcut::activated, this, [this] {
        if (m_save->isEnabled())
            m_model->requestSave();
    });
}

void VMSettingsView::applySidebarLook()
{
    // The sidebar's colour comes from the theme, so it is set again whenever the palette changes.
    auto color = tarnwell::themeColor(this, tarnwell::ThemeToken::sidebar);
    // The panel fills itself from the Window role and the list's viewport from Base, so both must
    // be set for the sidebar to have one even colour.
    auto panelPalette = m_sidebarPanel->palette();
    panelPalette.setColor(QPalette::Window, color);
    m_sidebarPanel->setPalette(panelPalette);
    auto listPalette = m_sidebar->palette();
    listPalette.setColor(QPalette::Base, color);
    m_sidebar->setPalette(listPalette);
}

void VMSettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Setting palettes can itself bring on palette or style events; the flag keeps one that
    // arrives here meanwhile from starting a second pass.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && !m_applyingLook) {
        m_applyingLook = true;
        applySidebarLook();
        m_applyingLook = false;
    }
}

// Null for a section that was not among the visible ones when the view was built, since pages are
// made only then.
VMSettingsPage* VMSettingsView::page(qm::VMSettingsSection section) const
{
    auto found = m_pageOf.find(section);
    return found == m_pageOf.end() ? nullptr : found->second;
}

VMSettingsPage* VMSettingsView::currentPage() const
{
    return page(m_model->section());
}

QLabel* VMSettingsView::banner() const
{
    return m_banner->text;
}

bool VMSettingsView::isMarked(qm::VMSettingsSection section) const
{
    auto found = m_markOf.find(section);
    // isHidden() asks whether the mark itself was hidden, whereas isVisible() would also be false
    // for a shown mark in a window not yet on screen.
    return found != m_markOf.end() && !found->second->isHidden();
}

// Reached both from the application default's observer and from the end of refresh, as either the
// default or the VM's own choice may have moved. With a stored choice of true, switching the
// default changes nothing here and nobody is told.
void VMSettingsView::followPrivacy()
{
    auto& config = m_model->item()->config();
    bool now = config && config->privateScreenshots() ? *config->privateScreenshots() : m_privacy.privateByDefault();
    if (m_private == now)
        return;
    // Stored before the callback runs, so that a call coming back in from it finds no difference
    // and returns.
    m_private = now;
    if (privacyChanged)
        privacyChanged(m_model->item());
}

void VMSettingsView::refresh()
{
    // A refresh asked for during a refresh is dropped, not queued. This stops the loop that
    // selecting a row or updating a page's controls could otherwise start.
    if (m_refreshing)
        return;
    m_refreshing = true;
    auto review = m_model->review();
    for (auto& [section, mark] : m_markOf)
        mark->setVisible(qm::VMSettingsTexts::isMarked(review, section));
    for (auto& [section, row] : m_rowOf) {
        // The selected row sits on the highlight: its title and symbol take the highlight's text colour.
        bool selected = section == m_model->section();
        auto role = selected ? QPalette::HighlightedText : QPalette::WindowText;
        row.first->setForegroundRole(role);
        row.second->setForegroundRole(role);
        row.second->update();
    }
    for (int row = 0; row < m_sidebar->count(); ++row) {
        if (m_sidebar->item(row)->data(Qt::UserRole).toInt() == int(m_model->section())) {
            // The row is set only when it differs, but the page index is set regardless: after a
            // click the list already stands on the new row while the stack still shows the old
            // page.
            if (m_sidebar->currentRow() != row)
                m_sidebar->setCurrentRow(row);
            m_pages->setCurrentIndex(row);
        }
    }
    // Hidden pages are refreshed too, so switching sections never brings up controls showing an
    // older draft.
    for (auto& [section, page] : m_pageOf)
        page->refresh(review);
    m_banner->show(qm::VMSettingsTexts::banner(m_model->saveError(), review));
    m_revert->setEnabled(review.hasChanges());
    m_save->setEnabled(review.canApply());
    m_refreshing = false;
    // Runs after the flag is cleared, so a model change made by the privacyChanged callback can
    // still refresh the view.
    followPrivacy();
}

}
