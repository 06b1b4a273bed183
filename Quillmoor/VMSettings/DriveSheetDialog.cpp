/*
 * Builds the form for one kind of drive and reports the answer through the done and create
 * callbacks, leaving the closing to the owner. Each edit of the size or text is written to
 * m_input, and refresh() then derives the caption and the primary button's state from it.
 * confirm() checks the input again and calls create for a blank disk or done for the other kinds.
 * The Cancel button and reject() both end in cancel(), which calls done without a drive.
 */
#include "Quillmoor/VMSettings/DriveSheetDialog.h"

#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/VMSettings/EditorWidgets.h"
#include "QuillmoorKit/DiskImages/DriveImages.h"
#include "QuillmoorKit/VMEditors/DriveSheetInput.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace quillmoor {

using EditorText::qs;

namespace {

    // Typing may leave the range, so that the caption can say so; the arrows never do.
    class SizeField : public QSpinBox {
    public:
        using QSpinBox::QSpinBox;
        // Clamps the sum to the image size limits instead of the spin box's own range, so one step
        // from a typed value outside the limits lands on the nearer limit.
        void stepBy(int steps) override
        {
            setValue(int(
                std::clamp<int64_t>(value() + steps, qm::DriveImages::minimumSizeGB, qm::DriveImages::maximumSizeGB)));
        }

    protected:
        // Both arrows stay live even at the ends of the spin box's own range, because stepBy()
        // does the limiting.
        StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    };

}

DriveSheetDialog::DriveSheetDialog(
    qm::DriveSheet kind, std::optional<int64_t> freeGB, const qm::DriveChecks& checks, QWidget* parent)
    : QDialog(parent)
    , m_input(std::make_unique<qm::DriveSheetInput>())
    , m_checks(std::make_unique<qm::DriveChecks>(checks))
{
    m_input->kind = kind;
    m_input->freeGB = freeGB;
    setWindowTitle(qs(qm::DriveSheetInput::title(kind)));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(EditorText::headline(qs(qm::DriveSheetInput::title(kind)), this));

    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(2);
    auto* label = new QLabel(qs(qm::DriveSheetInput::fieldLabel(kind)), this);
    labels->addWidget(label);
    m_caption = new ProblemNote({}, this);
    labels->addWidget(m_caption);
    labels->addStretch(1);
    row->addLayout(labels, 1);
    if (kind == qm::DriveSheet::blank) {
        auto* field = new QHBoxLayout;
        field->setSpacing(4);
        m_size = new SizeField(this);
        m_size->setAccessibleName(QStringLiteral("Size"));
        // Typed values from 0 to 99999 reach m_input unclamped, so that sizeCaption() can judge
        // them.
        m_size->setRange(0, 99999);
        // Set before the connection is made: a change signal at this point would run refresh()
        // while m_primary is still null.
        m_size->setValue(int(m_input->sizeGB));
        m_size->setAlignment(Qt::AlignRight);
        m_size->setFixedWidth(88);
        m_size->setGroupSeparatorShown(false);
        connect(m_size, &QSpinBox::valueChanged, this, [this](int value) {
            m_input->sizeGB = value;
            refresh();
        });
        field->addWidget(m_size);
        field->addWidget(new QLabel(QStringLiteral("GB"), this));
        row->addLayout(field);
        row->setAlignment(field, Qt::AlignTop);
    } else {
        auto* field = new QVBoxLayout;
        field->setSpacing(8);
        m_text = new QLineEdit(this);
        m_text->setAccessibleName(qs(qm::DriveSheetInput::fieldLabel(kind)));
        m_text->setPlaceholderText(qs(qm::DriveSheetInput::placeholder(kind)));
        m_text->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::mono));
        m_text->setMinimumWidth(240);
        connect(m_text, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_input->text = text.toStdString();
            refresh();
        });
        field->addWidget(m_text);
        m_readOnly = new QCheckBox(QStringLiteral("Read-only"), this);
        m_readOnly->setChecked(m_input->readOnly);
        // The flag is only stored; the caption and the primary button are not refreshed for it.
        connect(m_readOnly, &QCheckBox::toggled, this, [this](bool on) { m_input->readOnly = on; });
        field->addWidget(m_readOnly);
        row->addLayout(field);
    }
    column->addLayout(row);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    // Buttons in a dialog are auto-default unless told otherwise, and a focused Cancel would then
    // take the Return key from the primary button.
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &DriveSheetDialog::cancel);
    buttons->addWidget(cancelButton);
    m_primary = new QPushButton(qs(qm::DriveSheetInput::primaryButton(kind)), this);
    m_primary->setDefault(true);
    connect(m_primary, &QPushButton::clicked, this, &DriveSheetDialog::confirm);
    buttons->addWidget(m_primary);
    column->addLayout(buttons);
    // Sets the first caption and button state; it needs m_caption, m_primary and the field's
    // connections in place.
    refresh();
}

QString DriveSheetDialog::caption() const
{
    return m_caption->isVisible() || !m_caption->text().isEmpty() ? m_caption->text() : QString();
}

// Defined here because the header only forward-declares the types that the two unique_ptr members
// delete.
DriveSheetDialog::~DriveSheetDialog() = default;

void DriveSheetDialog::refresh()
{
    if (m_input->kind == qm::DriveSheet::blank) {
        auto caption = m_input->sizeCaption();
        m_caption->setText(qs(caption.text));
        m_caption->setProblem(caption.isProblem);
    } else {
        // These kinds show the note only while there is a problem, whereas a blank disk has its
        // size caption all the time.
        auto problem = m_input->shownProblem(*m_checks);
        m_caption->setText(problem ? qs(*problem) : QString());
        m_caption->setVisible(problem.has_value());
    }
    m_primary->setEnabled(m_input->isValid(*m_checks));
}

void DriveSheetDialog::confirm()
{
    // confirm() is public and can be called without the button, so a disabled button alone is no
    // guard. Invalid input calls nothing and leaves the sheet open.
    if (!m_input->isValid(*m_checks))
        return;
    if (m_input->kind == qm::DriveSheet::blank) {
        if (create)
            create(m_input->sizeGB);
    } else if (done) {
        done(m_input->makeDrive());
    }
}

void DriveSheetDialog::cancel()
{
    // Used for a blank disk too, so the owner needs to set done for each kind. Without it Cancel
    // has no effect, since reject() is overridden to come here and does not hide the dialog.
    if (done)
        done(std::nullopt);
}

}
