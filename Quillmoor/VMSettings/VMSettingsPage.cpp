/*
 * Keeps a settings page and the model's draft in step. Edits by the user go into the draft through
 * editDraft(), and values come back when refresh() runs the bindings collected while the page was
 * built. Each binding reads the draft or the review and updates its widgets, so controls never
 * pass values to each other directly. A page has to be refreshed once after it is built, since
 * adding a binding doesn't run it.
 */
#include "Quillmoor/VMSettings/VMSettingsPage.h"

#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "QuillmoorKit/VMSettings/VMSettingsTexts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    // A note returns an invalid colour, which stands for no tint of its own.
    QColor severityColor(qm::VMSettingsMessage::Severity severity)
    {
        switch (severity) {
        case qm::VMSettingsMessage::Severity::error:
            return QColor(215, 58, 50);
        case qm::VMSettingsMessage::Severity::warning:
            return QColor(222, 120, 0);
        case qm::VMSettingsMessage::Severity::note:
            break;
        }
        return {};
    }

    bool isLocked(const qm::VMSettingsReview& review, qm::VMSettingsField field)
    {
        return review.lockedFields.count(field) != 0;
    }

}

FieldMessageLabel::FieldMessageLabel(const QString& title, qm::VMSettingsField field, QWidget* parent)
    : QWidget(parent)
    , m_field(field)
    , m_title(new QLabel(title, this))
    , m_messages(new SecondaryNote(QString(), this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    column->addWidget(m_messages);
    m_messages->hide();
}

// Shows at most one line for the field. Without one the note is hidden as well as cleared, so the
// title takes no extra height.
void FieldMessageLabel::refresh(const qm::VMSettingsReview& review)
{
    auto line = qm::VMSettingsTexts::fieldLine(review, m_field);
    if (!line) {
        m_messages->hide();
        m_messages->clear();
        return;
    }
    m_messages->setText(QString::fromStdString(line->text));
    m_messages->setTint(severityColor(line->severity));
    m_messages->show();
}

VMSettingsPage::VMSettingsPage(
    std::shared_ptr<qm::VMSettingsModel> model, qm::VMSettingsSection section, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_section(section)
    , m_column(new SettingsPage(this))
{
    setObjectName(QString::fromUtf8(qm::toString(section).data()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_column);
}

VMSettingsPage::~VMSettingsPage() = default;

// Bindings run in the order they were added. One must not add another while it runs, because the
// loop is still walking the list.
void VMSettingsPage::refresh(const qm::VMSettingsReview& review)
{
    for (auto& binding : m_bindings)
        binding(review);
}

// The binding is kept for later refreshes, so the widgets it captures have to live as long as the
// page does.
void VMSettingsPage::onRefresh(std::function<void(const qm::VMSettingsReview&)> binding)
{
    m_bindings.push_back(std::move(binding));
}

SettingsSection* VMSettingsPage::addSection(const QString& header)
{
    auto* section = new SettingsSection(m_column, header);
    m_column->addSection(section);
    return section;
}

FieldMessageLabel* VMSettingsPage::messageLabel(const QString& title, qm::VMSettingsField field)
{
    auto* label = new FieldMessageLabel(title, field, this);
    label->setFixedWidth(SettingsSection::labelWidth);
    onRefresh([label](const qm::VMSettingsReview& review) { label->refresh(review); });
    return label;
}

// The text depends on the page's section, on whether the VM is active and on its name, so it is
// worked out on each refresh. When there is none, the note is hidden.
SecondaryNote* VMSettingsPage::addShutDownNote(SettingsSection* section)
{
    auto* note = new SecondaryNote(QString(), section);
    note->setObjectName(QStringLiteral("shutDownNote"));
    section->addFullWidth(note);
    onRefresh([this, note](const qm::VMSettingsReview&) {
        auto text = qm::VMSettingsTexts::shutDownNote(m_section, m_model->isActive(), m_model->item()->name());
        note->setText(text ? QString::fromStdString(*text) : QString());
        note->setVisible(text.has_value());
    });
    return note;
}

// For widgets that bring their own frame or title: they go into the column directly, without a
// form section.
void VMSettingsPage::addWidget(QWidget* widget)
{
    m_column->addSection(widget);
}

// Sets the enabled state on each refresh, so a control switched off elsewhere comes back on when
// its field isn't locked.
void VMSettingsPage::lockWith(QWidget* control, qm::VMSettingsField field)
{
    onRefresh([control, field](const qm::VMSettingsReview& review) { control->setEnabled(!isLocked(review, field)); });
}

QLineEdit* VMSettingsPage::bindText(QLineEdit* edit, qm::VMSettingsField field,
    std::function<std::string(const qm::VMConfig&)> read, std::function<void(qm::VMConfig&, const std::string&)> write)
{
    // textEdited fires for typing but not for setText(), so the refresh below can fill the field
    // without writing to the draft and needs no signal blocker.
    connect(edit, &QLineEdit::textEdited, this, [this, write](const QString& text) {
        auto value = text.toStdString();
        m_model->editDraft([&](qm::VMConfig& draft) { write(draft, value); });
    });
    onRefresh([this, edit, field, read](const qm::VMSettingsReview& review) {
        auto value = QString::fromStdString(read(m_model->draft()));
        // Typed text is already in the draft when the refresh comes. Setting it again would move
        // the cursor to the end in the middle of a word.
        if (edit->text() != value)
            edit->setText(value);
        edit->setEnabled(!isLocked(review, field));
    });
    return edit;
}

QCheckBox* VMSettingsPage::bindToggle(QCheckBox* toggle, qm::VMSettingsField field,
    std::function<bool(const qm::VMConfig&)> read, std::function<void(qm::VMConfig&, bool)> write)
{
    connect(toggle, &QCheckBox::toggled, this, [this, write, read](bool on) {
        // Stops when the draft already agrees, so a toggle that only caught up with the draft
        // causes no edit.
        if (read(m_model->draft()) == on)
            return;
        m_model->editDraft([&](qm::VMConfig& draft) { write(draft, on); });
    });
    onRefresh([this, toggle, field, read](const qm::VMSettingsReview& review) {
        bool on = read(m_model->draft());
        if (toggle->isChecked() != on) {
            // Unlike textEdited, toggled also fires for changes made in code, so it is blocked
            // while the box follows the draft.
            QSignalBlocker quiet(toggle);
            toggle->setChecked(on);
        }
        toggle->setEnabled(!isLocked(review, field));
    });
    return toggle;
}

}
