/*
 * Builds the panel where a VM's tags and notes are edited, with OrganizeSection passing the shown
 * VM on to a TagEditor and a NotesEditor. Neither editor changes the VM directly: edits leave
 * through the LibraryHooks callbacks, and tag changes appear once setItem() or refresh() reads the
 * config again. Typed notes wait on a single-shot timer and are written when it fires, or sooner
 * on focus loss, hiding, a switch of VM, destruction or quitting. Tag suggestions are gathered
 * from the whole library and shown only while the tag field has focus.
 */
#include "Quillmoor/Library/OrganizeSection.h"

#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "QuillmoorKit/Library/Tags.h"
#include "QuillmoorKit/Shelf/Organize.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/SoftGlass.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;

namespace {

    // Stands in for a swatch when a tag has no colour. Chips and suggestion buttons both use it,
    // so an uncoloured tag looks alike in the two places.
    QColor noColorDot(const QWidget* widget)
    {
        QColor dot = themeColor(widget, ThemeToken::textSecondary);
        dot.setAlphaF(0.4);
        return dot;
    }

    // One tag: its colour dot, its text and a remove cross that shows under the pointer.
    class TagChip : public QWidget {
    public:
        // m_tag and m_color are set here and never changed afterwards. Clicks and menu choices
        // only run the callbacks, and a new look comes from TagEditor::refresh() replacing the
        // chip.
        TagChip(QString tag, std::optional<qm::TagColor> color, std::function<void()> remove,
            std::function<void(std::optional<qm::TagColor>)> recolor, QWidget* parent)
            : QWidget(parent)
            , m_tag(std::move(tag))
            , m_color(color)
            , m_remove(std::move(remove))
            , m_recolor(std::move(recolor))
        {
            // Needed for the HoverEnter and HoverLeave events that event() turns into repaints.
            setAttribute(Qt::WA_Hover);
            setMouseTracking(true);
            setToolTip(m_tag);
            setAccessibleName(
                m_color ? m_tag + QStringLiteral(", ") + QString::fromStdString(qm::displayName(*m_color)) : m_tag);
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        }

        QString tag() const { return m_tag; }

        // The widths must match paintEvent() and removeRect(): 8 margin, 8 dot, 4 gap, text, 4
        // gap, 12 for the cross, 6 margin. A tag 250 pixels wide is capped at 180, giving a chip
        // 222 wide, and paintEvent() then elides the text.
        QSize sizeHint() const override
        {
            QFontMetrics metrics(TarnwellType::font(TarnwellType::Style::callout));
            int text = std::min(metrics.horizontalAdvance(m_tag), 180);
            return { 8 + 8 + 4 + text + 4 + 12 + 6, metrics.height() + 4 };
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            bool dark = isDark(this);
            // The half-pixel inset centres the 1-pixel outline inside the widget, so its outer
            // edge is not clipped.
            QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            QColor fill = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
            fill.setAlphaF((dark ? 0.08 : 0.068) + (increasedContrast() ? 0.06 : 0));
            painter.setPen(QPen(ShelfPainting::hairline(this), 1));
            painter.setBrush(fill);
            painter.drawPath(capsule(shape));
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_color ? ShelfPainting::swatch(*m_color) : noColorDot(this));
            painter.drawEllipse(QPointF(8 + 4, height() / 2.0), 4, 4);
            auto font = TarnwellType::font(TarnwellType::Style::callout);
            painter.setFont(font);
            painter.setPen(themeColor(this, ThemeToken::text));
            // Leaves the same 42 pixels around the text that sizeHint() adds: 20 on the left and
            // 22 on the right. A change to one needs the same change in the other.
            QRectF text(20, 0, width() - 20 - 4 - 12 - 6, height());
            painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetricsF(font).elidedText(m_tag, Qt::ElideRight, text.width()));
            if (underMouse())
                paintSymbol(
                    painter, QStringLiteral("xmark"), removeRect(), themeColor(this, ThemeToken::textSecondary), 1.6);
        }

        void mouseReleaseEvent(QMouseEvent* event) override
        {
            // The hit area is 3 pixels larger than the 10 by 10 cross on each side, so 16 by 16
            // pixels respond.
            if (event->button() == Qt::LeftButton && removeRect().adjusted(-3, -3, 3, 3).contains(event->position())
                && m_remove)
                m_remove();
        }

        void contextMenuEvent(QContextMenuEvent* event) override
        {
            QMenu menu(this);
            for (auto color : qm::allTagColors) {
                auto* action = menu.addAction(QString::fromStdString(qm::displayName(color)));
                action->setCheckable(true);
                action->setChecked(m_color == color);
                // Connected after setChecked(), so ticking the current colour while the menu is
                // built does not call m_recolor. Choosing the ticked colour again toggles it off
                // and passes nullopt, which has the same effect as "No Color".
                connect(action, &QAction::toggled, this, [this, color](bool on) {
                    if (m_recolor)
                        m_recolor(on ? std::optional(color) : std::nullopt);
                });
            }
            menu.addSeparator();
            auto* none = menu.addAction(QStringLiteral("No Color"));
            none->setEnabled(m_color.has_value());
            connect(none, &QAction::triggered, this, [this] {
                if (m_recolor)
                    m_recolor(std::nullopt);
            });
            menu.addSeparator();
            connect(menu.addAction(QStringLiteral("Remove Tag")), &QAction::triggered, this, [this] {
                if (m_remove)
                    m_remove();
            });
            menu.exec(event->globalPos());
        }

        bool event(QEvent* event) override
        {
            // The cross is drawn only under the pointer, so entering and leaving both need a
            // repaint.
            if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
                update();
            return QWidget::event(event);
        }

    private:
        QRectF removeRect() const { return { width() - 6.0 - 12, height() / 2.0 - 5, 10, 10 }; }

        QString m_tag;
        std::optional<qm::TagColor> m_color;
        std::function<void()> m_remove;
        // An empty optional asks for the tag's colour to be cleared.
        std::function<void(std::optional<qm::TagColor>)> m_recolor;
    };

}

NotesEditor::NotesEditor(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_hooks(hooks)
    , m_editor(new QPlainTextEdit(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        new KitLabel(QStringLiteral("Notes"), int(TarnwellType::Style::callout), KitLabel::Tone::secondary));
    m_editor->setObjectName(QStringLiteral("notes"));
    m_editor->setFont(TarnwellType::font(TarnwellType::Style::callout));
    m_editor->setPlaceholderText(QStringLiteral("Add notes"));
    m_editor->setAccessibleName(QStringLiteral("Notes"));
    m_editor->setMinimumHeight(56);
    m_editor->setMaximumHeight(160);
    // Tab moves focus on instead of inserting a tab character, and the FocusOut that follows saves
    // the text.
    m_editor->setTabChangesFocus(true);
    m_editor->installEventFilter(this);
    column->addWidget(m_editor);
    // Each edit restarts the timer, so a burst of typing leads to one save, delayMs after the last
    // change.
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    connect(&m_timer, &QTimer::timeout, this, &NotesEditor::save);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        // setPlainText() emits textChanged too. Without this check, loading a VM's notes would
        // count as an edit and schedule a save.
        if (!m_loading)
            m_timer.start();
    });
    // Typing and quitting within the delay would otherwise lose the last edit.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &NotesEditor::flush);
}

NotesEditor::~NotesEditor()
{
    // Runs while m_editor still exists, because child widgets are deleted later, in the QWidget
    // destructor.
    flush();
}

void NotesEditor::setItem(const std::shared_ptr<qm::VMItem>& item)
{
    std::optional<qm::UUID> id = item ? std::optional(item->id()) : std::nullopt;
    // Two empty ids also match, so passing null again ends here and just leaves the editor
    // disabled.
    if (id == m_itemID) {
        // The same VM: take notes changed elsewhere unless the user is typing.
        if (item && !m_editor->hasFocus() && !m_timer.isActive() && item->config()
            && m_editor->toPlainText().toStdString() != item->config()->notes) {
            m_loading = true;
            m_editor->setPlainText(QString::fromStdString(item->config()->notes));
            m_loading = false;
        }
        m_editor->setEnabled(item && item->config());
        return;
    }
    // Saved to the VM the text was typed for, before the new VM's notes replace it.
    flush();
    // Has to come after flush(), because save() finds its VM through m_itemID. Set earlier, text
    // typed for VM A would be written to VM B.
    m_itemID = id;
    m_loading = true;
    // A null item or one without a config shows empty text, and the editor is disabled below.
    m_editor->setPlainText(item && item->config() ? QString::fromStdString(item->config()->notes) : QString());
    m_loading = false;
    m_editor->setEnabled(item && item->config());
}

void NotesEditor::flush()
{
    // A running timer is the only mark of an unsaved edit, so calling this with nothing pending
    // costs nothing. That lets focus loss, hiding and destruction follow one another without
    // repeated saves.
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    save();
}

void NotesEditor::save()
{
    m_timer.stop();
    // Looked up by id at save time, since the VM may have left the model after the typing. In that
    // case the text is dropped.
    auto item = m_model->itemWithID(m_itemID);
    if (!item || !item->config() || !m_hooks.setNotes)
        return;
    auto text = m_editor->toPlainText().toStdString();
    // Typing a letter and deleting it again leaves the text equal to the stored notes, so the hook
    // is not called.
    if (text != item->config()->notes)
        m_hooks.setNotes(text, item);
}

bool NotesEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Only observes the event; passing it on below lets the editor handle its own focus change.
    if (watched == m_editor && event->type() == QEvent::FocusOut)
        flush();
    return QWidget::eventFilter(watched, event);
}

void NotesEditor::hideEvent(QHideEvent* event)
{
    flush();
    QWidget::hideEvent(event);
}

TagEditor::TagEditor(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_hooks(hooks)
    , m_chips(new QWidget(this))
    , m_chipLayout(new FlowLayout(m_chips, 6))
    , m_field(new QLineEdit)
    , m_suggestions(new QWidget(this))
    , m_suggestionLayout(new FlowLayout(m_suggestions, 6))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        new KitLabel(QStringLiteral("Tags"), int(TarnwellType::Style::callout), KitLabel::Tone::secondary));
    column->addWidget(m_chips);
    column->addWidget(m_suggestions);
    m_field->setObjectName(QStringLiteral("addTag"));
    m_field->setPlaceholderText(QStringLiteral("Add Tag"));
    m_field->setAccessibleName(QStringLiteral("Add tag"));
    m_field->setFont(TarnwellType::font(TarnwellType::Style::callout));
    m_field->setFixedWidth(90);
    m_field->setFrame(false);
    m_field->installEventFilter(this);
    // The field shares the flow layout with the chips and is always its last item. refresh()
    // counts on this when it clears the chips and when it compares the item count.
    m_chipLayout->addWidget(m_field);
    m_suggestions->hide();
    connect(m_field, &QLineEdit::returnPressed, this, &TagEditor::submit);
    connect(m_field, &QLineEdit::textChanged, this, &TagEditor::rebuildSuggestions);
}

// Copies the config of each VM that has one; VMs without a config are skipped.
// rebuildSuggestions() calls this on every text change while the field has focus, so the cost
// grows with the library.
std::vector<qm::TagSummary> TagEditor::libraryTags() const
{
    std::vector<qm::VMConfig> configs;
    for (const auto& item : m_model->itemList())
        if (item->config())
            configs.push_back(*item->config());
    return qm::Tags::summarize(configs);
}

void TagEditor::setItem(const std::shared_ptr<qm::VMItem>& item)
{
    m_item = item;
    refresh();
}

// Rebuilds the chips only if the displayed tags differ from the last build, and refreshes the
// suggestions either way. A missing VM or config counts as having no tags.
void TagEditor::refresh()
{
    std::vector<std::string> tags = m_item && m_item->config() ? m_item->config()->tags : std::vector<std::string> {};
    // Holds the tag names followed by one marked entry per coloured tag. Two tags of which one is
    // coloured give three entries, so a tag gaining its first colour changes the list although the
    // names stay the same. The \x1f prefix sets colour entries apart from ordinary names.
    std::vector<std::string> shown = tags;
    if (m_item && m_item->config())
        for (const auto& tag : tags)
            if (auto color = qm::colorForTag(*m_item->config(), tag))
                shown.push_back("\x1f" + std::string(qm::toString(*color)));
    setEnabled(m_item && m_item->config());
    // The extra one is the text field, so two tags mean three layout items.
    if (shown == m_shownTags && m_chipLayout->count() == int(tags.size()) + 1) {
        rebuildSuggestions();
        return;
    }
    m_shownTags = shown;
    // Stops with one item left, which is the field; the chips before it are removed from the
    // front.
    while (m_chipLayout->count() > 1) {
        auto* item = m_chipLayout->takeAt(0);
        // Deletion is deferred because a chip's own click handler may still be running: its remove
        // callback calls a hook that can lead back here.
        if (auto* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    m_chipLayout->takeAt(0);
    // m_item can be dereferenced inside the loop, because a null item leaves tags empty and the
    // body never runs.
    for (const auto& tag : tags) {
        auto color = m_item->config() ? qm::colorForTag(*m_item->config(), tag) : std::nullopt;
        // Held weakly so a chip does not keep its VM alive. Once the VM is gone, the remove
        // callback does nothing.
        std::weak_ptr<qm::VMItem> weak = m_item;
        auto* chip = new TagChip(
            QString::fromStdString(tag), color,
            [this, tag, weak] {
                if (auto item = weak.lock(); item && m_hooks.removeTag)
                    m_hooks.removeTag(tag, item);
            },
            [this, tag](std::optional<qm::TagColor> color) {
                if (m_hooks.setTagColor)
                    m_hooks.setTagColor(color, tag);
            },
            m_chips);
        m_chipLayout->addWidget(chip);
    }
    // Goes back in after the new chips to stay last. The widget itself is reused, so half-typed
    // text survives a rebuild.
    m_chipLayout->addWidget(m_field);
    m_chipLayout->invalidate();
    rebuildSuggestions();
}

void TagEditor::submit()
{
    // Read before clear(), which empties the field and, through textChanged, rebuilds the
    // suggestions.
    auto text = m_field->text().toStdString();
    m_field->clear();
    // parse() only decides whether the input holds a tag at all; the hook receives the text as
    // typed. The field has been cleared even when the input is rejected.
    if (!m_item || qm::Tags::parse(text).empty() || !m_hooks.addTag)
        return;
    m_hooks.addTag(text, m_item);
}

void TagEditor::rebuildSuggestions()
{
    // Buttons leave the layout at once but are deleted later. Clicking a suggestion clears the
    // field, which can re-enter this method while that button is still handling its click.
    while (auto* item = m_suggestionLayout->takeAt(0)) {
        if (auto* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    if (!m_field->hasFocus() || !m_item || !m_item->config()) {
        m_suggestions->hide();
        return;
    }
    auto suggestions
        = qm::TagSuggestions::suggestions(libraryTags(), m_item->config()->tags, m_field->text().toStdString());
    for (const auto& summary : suggestions) {
        auto* button = new QToolButton(m_suggestions);
        button->setAutoRaise(true);
        button->setText(QString::fromStdString(summary.name));
        button->setFont(TarnwellType::font(TarnwellType::Style::footnote));
        button->setToolTip(QStringLiteral("Add \u201C%1\u201D").arg(QString::fromStdString(summary.name)));
        QPixmap dot(12, 12);
        dot.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is handed to QIcon.
            QPainter painter(&dot);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(summary.color ? ShelfPainting::swatch(*summary.color) : noColorDot(this));
            painter.drawEllipse(QPointF(6, 6), 3, 3);
        }
        button->setIcon(QIcon(dot));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Keeps focus in the text field during a click. If the button took focus, the field's
        // FocusOut would rebuild the list and remove the button before the click was complete.
        button->setFocusPolicy(Qt::NoFocus);
        // Copied for the lambda, because summary refers to an element of a local list that is gone
        // by the time of the click.
        auto name = summary.name;
        connect(button, &QToolButton::clicked, this, [this, name] {
            m_field->clear();
            if (m_item && m_hooks.addTag)
                m_hooks.addTag(name, m_item);
        });
        m_suggestionLayout->addWidget(button);
    }
    m_suggestions->setVisible(!suggestions.empty());
}

bool TagEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        rebuildSuggestions();
    return QWidget::eventFilter(watched, event);
}

QStringList TagEditor::chipTexts() const
{
    QStringList texts;
    // The layout also holds the text field, which the cast filters out. TagChip has no Q_OBJECT,
    // hence dynamic_cast where suggestionTexts() can use qobject_cast.
    for (int i = 0; i < m_chipLayout->count(); ++i)
        if (auto* chip = dynamic_cast<TagChip*>(m_chipLayout->itemAt(i)->widget()))
            texts << chip->tag();
    return texts;
}

QStringList TagEditor::suggestionTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_suggestionLayout->count(); ++i)
        if (auto* button = qobject_cast<QToolButton*>(m_suggestionLayout->itemAt(i)->widget()))
            texts << button->text();
    return texts;
}

OrganizeSection::OrganizeSection(std::shared_ptr<qm::AppModel> model, const LibraryHooks& hooks, QWidget* parent)
    : QWidget(parent)
    , m_tags(new TagEditor(model, hooks, this))
    , m_notes(new NotesEditor(model, hooks, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(m_tags);
    column->addWidget(m_notes);
}

void OrganizeSection::setItem(const std::shared_ptr<qm::VMItem>& item)
{
    // Pending notes for the previous VM are saved inside this call, before the tags switch over.
    m_notes->setItem(item);
    m_tags->setItem(item);
}

void OrganizeSection::refresh()
{
    // Notes are left alone here; calling setItem() with the same VM is what picks up notes changed
    // elsewhere.
    m_tags->refresh();
}

}
