/*
 * Shows the reclaim model as a sheet and sends button presses back to it. Changes in the model,
 * the app's activity or the requested item lead to refresh(), which takes a fresh description of
 * the sheet and sets the widgets from it, then opens or closes the dialog to match whether there
 * is a request. The buttons call only the model and never close the dialog themselves. The
 * constructor must build the widgets before its first refresh(), which uses nearly all of them.
 */
#include "Quillmoor/ShareArchive/ReclaimDiskSpaceView.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

using tarnwell::TarnwellButton;
using tarnwell::TarnwellType::Style;
using Sheet = qm::ReclaimDiskSpaceSheet;

namespace {
    // Plain text keeps markup characters in a message or note from being read as formatting.
    QLabel* wrappingLabel(Style style, QWidget* parent)
    {
        auto* label = new QLabel(parent);
        label->setFont(tarnwell::TarnwellType::font(style));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    }
}

ReclaimDiskSpaceView::ReclaimDiskSpaceView(
    std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::DiskReclaimModel> reclaim, QWidget* window)
    : QDialog(window)
    , m_model(std::move(model))
    , m_reclaim(std::move(reclaim))
{
    setObjectName(QStringLiteral("reclaimDiskSpace"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromStdString(Sheet {}.title));
    setFixedWidth(int(Sheet::width));
    auto* column = new QVBoxLayout(this);
    int padding = int(Sheet::padding);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(int(Sheet::spacing));
    // Ties the dialog to its layout's size hint, so it grows and shrinks as notes, the bar and the
    // disclosure come and go.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(QString::fromStdString(Sheet {}.title), this);
    title->setFont(tarnwell::TarnwellType::font(Style::headline));
    column->addWidget(title);
    m_message = wrappingLabel(Style::body, this);
    // A wrapped label's height depends on its width, so the width is fixed at what the padding on
    // both sides leaves.
    m_message->setFixedWidth(int(Sheet::width - 2 * Sheet::padding));
    column->addWidget(m_message);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    column->addWidget(m_bar);
    m_notesBox = new QWidget(this);
    m_notes = new QVBoxLayout(m_notesBox);
    m_notes->setContentsMargins(0, 0, 0, 0);
    m_notes->setSpacing(6);
    column->addWidget(m_notesBox);

    m_disclosure = new QToolButton(this);
    m_disclosure->setObjectName(QStringLiteral("freeMoreSpace"));
    m_disclosure->setText(QStringLiteral("Free more space"));
    m_disclosure->setFont(tarnwell::TarnwellType::font(Style::callout));
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(Qt::RightArrow);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setCheckable(true);
    column->addWidget(m_disclosure);
    m_freeMore = new QWidget(this);
    auto* freeColumn = new QVBoxLayout(m_freeMore);
    freeColumn->setContentsMargins(0, 0, 0, 0);
    freeColumn->setSpacing(6);
    auto* help = wrappingLabel(Style::callout, m_freeMore);
    help->setText(QString::fromStdString(Sheet::freeMoreSpaceText()));
    help->setFixedWidth(int(Sheet::width - 2 * Sheet::padding));
    // The help label stays in this list for the sheet's lifetime, while the note labels join and
    // leave it on each refresh.
    m_secondary.push_back(help);
    freeColumn->addWidget(help);
    auto* command = new QLabel(QString::fromUtf8(Sheet::zeroFillCommand), m_freeMore);
    command->setObjectName(QStringLiteral("zeroFillCommand"));
    command->setFont(tarnwell::TarnwellType::font(Style::mono));
    command->setTextFormat(Qt::PlainText);
    // Selectable, so the command can be copied into the guest instead of typed.
    command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    freeColumn->addWidget(command);
    m_freeMore->hide();
    column->addWidget(m_freeMore);
    connect(m_disclosure, &QToolButton::toggled, this, [this](bool open) {
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_freeMore->setVisible(open);
    });

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Both buttons start without a title; refresh() supplies the titles and hides a button that
    // has none.
    m_cancel = new TarnwellButton(QString(), TarnwellButton::Kind::quiet, this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_reclaim->cancel(); });
    row->addWidget(m_cancel);
    m_default = new TarnwellButton(QString(), TarnwellButton::Kind::prominent, this);
    m_default->setObjectName(QStringLiteral("default"));
    // One button serves two roles. The phase is read at the moment of the click, so it starts the
    // run while the model asks for confirmation and closes the sheet in other phases.
    connect(m_default, &QAbstractButton::clicked, this, [this] {
        if (std::holds_alternative<qm::DiskReclaimModel::Confirm>(m_reclaim->phase()))
            m_reclaim->start();
        else
            m_reclaim->close();
    });
    row->addWidget(m_default);
    column->addLayout(row);

    // Posted: the model changes while its own run reports, and the sheet redraws after.
    auto later = [this] { QTimer::singleShot(0, this, [this] { refresh(); }); };
    // The reclaim model's changes redraw at once, while those of the activity wait for the next
    // turn of the event loop. The timer has this dialog as its context, so a pending redraw is
    // dropped if the dialog is destroyed first.
    m_watching.push_back(m_reclaim->observe([this] { refresh(); }));
    m_watching.push_back(m_model->activity().observe(later));
    // If the model already has a request, this call also opens the sheet.
    refresh();
}

ReclaimDiskSpaceView::~ReclaimDiskSpaceView() = default;

void ReclaimDiskSpaceView::watchItem()
{
    auto item = m_reclaim->request() ? m_reclaim->request()->item : nullptr;
    // refresh() calls this each time, so an unchanged item keeps its subscription instead of being
    // observed anew.
    if (item == m_watchedItem)
        return;
    m_watchedItem = item;
    // Emptied before the new item is observed, so with no request no item's subscription is left
    // in place.
    m_itemWatch = {};
    if (item)
        m_itemWatch = item->observe([this] { QTimer::singleShot(0, this, [this] { refresh(); }); });
}

void ReclaimDiskSpaceView::refresh()
{
    // Comes first, so the item being watched matches the request that the sheet is about to
    // describe.
    watchItem();
    auto sheet = Sheet::of(*m_model, *m_reclaim);
    m_message->setText(QString::fromStdString(sheet.message));
    m_message->setVisible(!sheet.message.empty());
    m_bar->setVisible(sheet.kind == Sheet::Kind::working);
    if (sheet.fraction) {
        // The bar counts in thousandths: a fraction of 0.25 becomes 250 of 1000.
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(*sheet.fraction * 1000));
    } else {
        // A range of 0 to 0 makes Qt draw a busy bar, and isIndeterminate() recognises that state
        // by the zero maximum.
        m_bar->setRange(0, 0);
    }
    // The notes are rebuilt on each refresh. A label must leave m_secondary before it is deleted,
    // or restyle() would follow a dangling pointer. takeAt() hands over the layout item but not
    // its widget, so both are deleted here.
    while (auto* entry = m_notes->takeAt(0)) {
        m_secondary.erase(std::remove(m_secondary.begin(), m_secondary.end(), entry->widget()), m_secondary.end());
        delete entry->widget();
        delete entry;
    }
    for (const auto& note : sheet.notes) {
        auto* label = wrappingLabel(Style::callout, m_notesBox);
        label->setText(QString::fromStdString(note));
        label->setFixedWidth(int(Sheet::width - 2 * Sheet::padding));
        m_secondary.push_back(label);
        m_notes->addWidget(label);
    }
    m_notesBox->setVisible(!sheet.notes.empty());
    m_disclosure->setVisible(sheet.showsFreeMoreSpace);
    // Closes the disclosure as well as hiding it, so it isn't found open when the offer comes
    // back.
    if (!sheet.showsFreeMoreSpace)
        m_disclosure->setChecked(false);
    m_freeMore->setVisible(sheet.showsFreeMoreSpace && m_disclosure->isChecked());
    m_cancel->setVisible(sheet.cancelTitle.has_value());
    m_cancel->setText(QString::fromStdString(sheet.cancelTitle.value_or("")));
    m_default->setVisible(sheet.defaultTitle.has_value());
    m_default->setText(QString::fromStdString(sheet.defaultTitle.value_or("")));
    m_default->setEnabled(sheet.defaultEnabled);
    // Needed after the notes are rebuilt, as the new labels don't have the secondary colour yet.
    restyle();

    // Compared with the dialog's own visibility, so repeated refreshes neither reopen an open
    // sheet nor close a closed one.
    bool presented = m_reclaim->request().has_value();
    if (presented && !isVisible()) {
        // Each new showing starts with the extra help folded away.
        m_disclosure->setChecked(false);
        open();
    } else if (!presented && isVisible()) {
        // Goes through done() because reject() is overridden to press Cancel and wouldn't close
        // the sheet.
        done(QDialog::Accepted);
    }
}

QString ReclaimDiskSpaceView::messageText() const
{
    return m_message->text();
}

QStringList ReclaimDiskSpaceView::noteTexts() const
{
    QStringList texts;
    // Reads the labels in layout order, which is the order of the sheet's notes.
    for (int index = 0; index < m_notes->count(); ++index)
        if (auto* label = qobject_cast<QLabel*>(m_notes->itemAt(index)->widget()))
            texts << label->text();
    return texts;
}

QString ReclaimDiskSpaceView::cancelButtonText() const
{
    // isVisibleTo() asks whether the button would show if the dialog did, so the answer holds
    // before the sheet is on screen. An empty string means there is no such button.
    return m_cancel->isVisibleTo(this) ? m_cancel->text() : QString();
}

QString ReclaimDiskSpaceView::defaultButtonText() const
{
    return m_default->isVisibleTo(this) ? m_default->text() : QString();
}

bool ReclaimDiskSpaceView::defaultButtonEnabled() const
{
    return m_default->isEnabled();
}

bool ReclaimDiskSpaceView::isIndeterminate() const
{
    return m_bar->isVisibleTo(this) && m_bar->maximum() == 0;
}

// QDialog also comes here when the window is asked to close, so that request follows the same rule
// as Escape.
void ReclaimDiskSpaceView::reject()
{
    // Escape presses the cancel-role button when there is one; nothing else closes the sheet.
    if (m_cancel->isVisibleTo(this))
        m_cancel->click();
}

void ReclaimDiskSpaceView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // The key is consumed even when the button is hidden or disabled, so QDialog doesn't go on
        // to press some other button.
        if (m_default->isVisibleTo(this) && m_default->isEnabled())
            m_default->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ReclaimDiskSpaceView::changeEvent(QEvent* event)
{
    // Colours set on the child widgets don't follow the theme by themselves. restyle() changes
    // only the children, so it doesn't bring the dialog back here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
    QDialog::changeEvent(event);
}

void ReclaimDiskSpaceView::restyle()
{
    // A disclosure, not a toggle button: no frame when open, and the theme's text colour.
    m_disclosure->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; color: %1; }")
            .arg(tarnwell::themeColor(this, tarnwell::ThemeToken::text).name()));
    for (auto* label : m_secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary));
        label->setPalette(palette);
    }
}

}
