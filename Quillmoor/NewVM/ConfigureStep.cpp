/*
 * Lays out the form for a new VM's name, sizes, account and advanced settings, and ties it to the
 * NewVMModel. Edits go one way, from a widget's signal into the model; refresh() goes the other,
 * from the draft to the widgets. To keep the two from feeding each other, the form listens to
 * signals that only the user causes, or blocks a widget's signals while setting it. Text fields
 * with the focus are skipped by refresh, so typing isn't overwritten. The Icon row and the account
 * rows are decided once, at construction, from the model as it is then.
 */
#include "Quillmoor/NewVM/ConfigureStep.h"

#include "Quillmoor/NewVM/OtherSourceStep.h"
#include "QuillmoorKit/Library/QuickLinuxPasswordCaption.h"
#include "QuillmoorKit/Provisioning/LinuxAccount.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Rules/VMSpecLimits.h"
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"
#include "TarnwellUI/Widgets/TarnwellPill.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace quillmoor {

using namespace tarnwell;
using qm::ExactValue::Kind;

namespace {

    QString text(const std::string& value)
    {
        return QString::fromStdString(value);
    }

    // Right-aligned, and as tall as a text field so it centres on the row's first line.
    AssistantLabel* rowLabel(const QString& title)
    {
        auto* label = new AssistantLabel(title, TarnwellType::Style::body, AssistantLabel::Tone::secondary);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFixedHeight(QLineEdit().sizeHint().height());
        return label;
    }

    // Lets refreshSizes pick one row's issues out of the draft's list. The switch has no default,
    // so a compiler can warn when a kind is added; the last return only serves a value outside the
    // enum.
    qm::VMSpec::Issue::Field fieldOf(Kind kind)
    {
        switch (kind) {
        case Kind::cores:
            return qm::VMSpec::Issue::Field::cpu;
        case Kind::memory:
            return qm::VMSpec::Issue::Field::memory;
        case Kind::disk:
            return qm::VMSpec::Issue::Field::disk;
        }
        return qm::VMSpec::Issue::Field::cpu;
    }

    // Leaves a focused field alone, so a refresh can't replace "1" while the user is on the way to
    // "16". An equal text is skipped too, since setting it again would move the cursor and drop
    // the undo history.
    void setText(QLineEdit* field, const QString& value)
    {
        if (field->text() != value && !field->hasFocus())
            field->setText(value);
    }

    QAbstractButton* linkButton(const QString& title, QWidget* parent)
    {
        auto* button = new QToolButton(parent);
        button->setText(title);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(TarnwellType::font(TarnwellType::Style::callout));
        // The highlight colour is taken from the palette when the sheet is applied, so changeEvent
        // applies it again after a palette change.
        button->setStyleSheet(QStringLiteral("QToolButton { color: palette(highlight); border: none; padding: 0; }"));
        // Drawn without a frame, so without the style's focus frame.
        tarnwell::useFocusRing(button, 4);
        return button;
    }

}

ConfigureStep::ConfigureStep(qm::NewVMModel& model, QWidget* parent)
    : NewVMStepView(parent)
    , m_model(model)
{
    auto* page = makeScrollingPage();
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);
    grid->setColumnStretch(1, 1);
    // The rows vary with the guest, so positions are counted, not fixed: a label goes in at row,
    // and the cell beside it moves the count on.
    int row = 0;

    grid->addWidget(rowLabel(QStringLiteral("Name")), row, 0, Qt::AlignTop);
    m_name = new QLineEdit(page);
    m_name->setPlaceholderText(QStringLiteral("Name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    grid->addWidget(m_name, row++, 1);
    // textEdited is for typing only; setText from refresh() doesn't emit it, so no blocker is
    // needed there.
    connect(
        m_name, &QLineEdit::textEdited, this, [this](const QString& typed) { m_model.setName(typed.toStdString()); });

    auto* recommendation = new QHBoxLayout;
    // Made without a parent; it gets the page as its parent when this layout is added to the grid.
    m_recommended
        = new TarnwellPill(QStringLiteral("Recommended for this computer"), QStringLiteral("checkmark"), true);
    m_useRecommended = linkButton(QStringLiteral("Use Recommended"), page);
    recommendation->addWidget(m_recommended);
    recommendation->addWidget(m_useRecommended);
    recommendation->addStretch(1);
    grid->addLayout(recommendation, row++, 1);
    connect(m_useRecommended, &QAbstractButton::clicked, this, [this] { m_model.useRecommendedSpec(); });

    if (model.draft().spec.guest == qm::GuestOS::other) {
        grid->addWidget(rowLabel(QStringLiteral("Icon")), row, 0, Qt::AlignVCenter);
        auto* icon = new QHBoxLayout;
        icon->addWidget(new OtherIconButton(model, page));
        icon->addStretch(1);
        grid->addLayout(icon, row++, 1);
    }

    m_sizes.push_back(addSizeRow(grid, row++, QStringLiteral("Cores"), Kind::cores));
    m_sizes.push_back(addSizeRow(grid, row++, QStringLiteral("Memory"), Kind::memory));
    // Disk has to stay the last size row, because the free space note is put under m_sizes.back().
    m_sizes.push_back(addSizeRow(grid, row++, QStringLiteral("Disk"), Kind::disk));
    m_freeSpace = new AssistantLabel(QString(), TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, page);
    m_freeSpace->setWordWrap(true);
    // Shares the layout of the disk row's issue labels. refreshSizes inserts those by index ahead
    // of it, so the note stays at the bottom.
    m_sizes.back().issues->layout()->addWidget(m_freeSpace);

    // The account widgets exist only if the model is set to Quick Linux now; refreshAccount checks
    // m_user before touching them.
    if (model.isQuickLinux()) {
        auto* userLabel = rowLabel(QStringLiteral("User"));
        grid->addWidget(userLabel, row, 0, Qt::AlignTop);
        auto* userCell = new QWidget(page);
        auto* userColumn = new QVBoxLayout(userCell);
        userColumn->setContentsMargins(0, 0, 0, 0);
        userColumn->setSpacing(4);
        m_user = new QLineEdit(userCell);
        m_user->setPlaceholderText(QStringLiteral("User name"));
        m_user->setAccessibleName(QStringLiteral("User name"));
        m_userProblem
            = new AssistantLabel(QString(), TarnwellType::Style::footnote, AssistantLabel::Tone::error, userCell);
        userColumn->addWidget(m_user);
        userColumn->addWidget(m_userProblem);
        grid->addWidget(userCell, row++, 1);
        connect(m_user, &QLineEdit::textEdited, this, [this](const QString& typed) {
            m_model.modifyQuickLinux([&](qm::QuickLinuxSetup& setup) { setup.username = typed.toStdString(); });
        });

        auto* passwordLabel = rowLabel(QStringLiteral("Password"));
        grid->addWidget(passwordLabel, row, 0, Qt::AlignTop);
        auto* passwordCell = new QWidget(page);
        auto* passwordColumn = new QVBoxLayout(passwordCell);
        passwordColumn->setContentsMargins(0, 0, 0, 0);
        passwordColumn->setSpacing(4);
        m_password = new QLineEdit(passwordCell);
        m_password->setEchoMode(QLineEdit::Password);
        m_password->setPlaceholderText(QStringLiteral("Password"));
        m_password->setAccessibleName(QStringLiteral("Password"));
        m_passwordNote = new AssistantLabel(
            QString(), TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, passwordCell);
        passwordColumn->addWidget(m_password);
        passwordColumn->addWidget(m_passwordNote);
        grid->addWidget(passwordCell, row++, 1);
        connect(m_password, &QLineEdit::textEdited, this, [this](const QString& typed) {
            // Set before the model changes, so a refresh brought on by the change already sees it.
            // From here on, clearing the field again can show the caption as an error.
            m_passwordTouched = true;
            m_model.modifyQuickLinux([&](qm::QuickLinuxSetup& setup) { setup.setPassword(typed.toStdString()); });
        });
        // The filter is there for the reason a focus change carries, which the field's signals
        // don't give.
        m_password->installEventFilter(this);

        auto* optionsCell = new QWidget(page);
        auto* options = new QVBoxLayout(optionsCell);
        options->setContentsMargins(0, 0, 0, 0);
        options->setSpacing(6);
        m_desktop = new QCheckBox(QStringLiteral("Add a desktop"), optionsCell);
        m_keys = new QCheckBox(QStringLiteral("Log in with my SSH keys"), optionsCell);
        m_keyList = new AssistantLabel(
            QString(), TarnwellType::Style::footnote, AssistantLabel::Tone::secondary, optionsCell);
        m_keyList->setWordWrap(true);
        m_keyList->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_keyList->setContentsMargins(24, 0, 0, 0);
        options->addWidget(m_desktop);
        options->addWidget(m_keys);
        options->addWidget(m_keyList);
        grid->addWidget(optionsCell, row++, 1);
        // toggled also fires for setChecked, so refreshAccount blocks both boxes while it sets
        // them.
        connect(m_desktop, &QCheckBox::toggled, this, [this](bool on) { m_model.setAddDesktop(on); });
        connect(m_keys, &QCheckBox::toggled, this,
            [this](bool on) { m_model.modifyQuickLinux([&](qm::QuickLinuxSetup& setup) { setup.useSSHKeys = on; }); });
        // Labels and whole cells are enough: hiding a cell hides the fields and notes inside it.
        m_accountRows = { userLabel, userCell, passwordLabel, passwordCell, optionsCell };
    }

    m_advancedToggle = new QToolButton(page);
    m_advancedToggle->setText(QStringLiteral("Advanced"));
    m_advancedToggle->setCheckable(true);
    m_advancedToggle->setAutoRaise(true);
    m_advancedToggle->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    m_advancedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_advancedToggle->setArrowType(Qt::RightArrow);
    // Drawn without a frame, so without the style's focus frame: the kit's ring shows it.
    tarnwell::useFocusRing(m_advancedToggle, 4);
    grid->addWidget(m_advancedToggle, row++, 1, Qt::AlignLeft);
    m_advanced = new QWidget(page);
    auto* advanced = new QVBoxLayout(m_advanced);
    advanced->setContentsMargins(0, 8, 0, 0);
    advanced->setSpacing(12);
    m_sound = new QCheckBox(QStringLiteral("Sound output"), m_advanced);
    advanced->addWidget(m_sound);
    auto* displayRow = new QHBoxLayout;
    displayRow->addWidget(
        new AssistantLabel(QStringLiteral("Display"), TarnwellType::Style::body, AssistantLabel::Tone::secondary));
    m_display = new QComboBox(m_advanced);
    // The item data, not the title, is what the choice handler and displayChoice go by. Being
    // first, this entry is also the fallback in refresh().
    m_display->addItem(QStringLiteral("Fit to This Computer"), QStringLiteral("fit"));
    for (const auto& preset : qm::DisplayPreset::presets())
        m_display->addItem(text(preset.id()), text(preset.id()));
    displayRow->addWidget(m_display);
    displayRow->addStretch(1);
    advanced->addLayout(displayRow);
    auto* macRow = new QHBoxLayout;
    macRow->setSpacing(8);
    macRow->addWidget(
        new AssistantLabel(QStringLiteral("MAC address"), TarnwellType::Style::body, AssistantLabel::Tone::secondary));
    m_mac = new AssistantLabel(QString(), TarnwellType::Style::mono);
    m_mac->setTextInteractionFlags(Qt::TextSelectableByMouse);
    macRow->addWidget(m_mac);
    auto* regenerate = linkButton(QStringLiteral("Regenerate"), m_advanced);
    macRow->addWidget(regenerate);
    macRow->addStretch(1);
    advanced->addLayout(macRow);
    grid->addWidget(m_advanced, row++, 1);
    m_advanced->hide();
    // The empty row after the last one takes all spare height, which keeps the form together at
    // the top.
    grid->setRowStretch(row, 1);
    connect(m_advancedToggle, &QToolButton::toggled, this, &ConfigureStep::setShowsAdvanced);
    connect(m_sound, &QCheckBox::toggled, this,
        [this](bool on) { m_model.modifyDraft([&](qm::NewVMDraft& draft) { draft.sound.output = on; }); });
    // activated reports the user's choice only, so setCurrentIndex in refresh() can't write to the
    // draft.
    connect(m_display, &QComboBox::activated, this, [this](int index) {
        auto choice = m_display->itemData(index).toString().toStdString();
        m_model.modifyDraft([&](qm::NewVMDraft& draft) {
            for (const auto& preset : qm::DisplayPreset::presets())
                if (preset.id() == choice) {
                    // A preset changes just the two pixel sizes and leaves the rest of the draft's
                    // display as it was, while the fitted choice below replaces the whole display.
                    draft.display.widthPixels = preset.width;
                    draft.display.heightPixels = preset.height;
                    return;
                }
            // Reached when no preset has the chosen id; a match has already returned from the
            // lambda.
            draft.display = m_model.fittedDisplay();
        });
    });
    connect(regenerate, &QAbstractButton::clicked, this, [this] { m_model.newMACAddress(); });

    // Comes last because it touches every widget made above.
    refresh();
}

// May be called from code or by the toggle. Called with true while closed, setChecked emits
// toggled and enters this method once more; there the box is already checked, nothing is emitted,
// and the recursion ends.
void ConfigureStep::setShowsAdvanced(bool shows)
{
    m_advancedToggle->setChecked(shows);
    m_advancedToggle->setArrowType(shows ? Qt::DownArrow : Qt::RightArrow);
    m_advanced->setVisible(shows);
}

// Makes the slider, exact field, unit and an empty column for issues. Both inputs write to the
// draft through write(), and refreshSizes later brings each in line with the other.
ConfigureStep::SizeRow ConfigureStep::addSizeRow(QGridLayout* grid, int row, const QString& title, Kind kind)
{
    grid->addWidget(rowLabel(title), row, 0, Qt::AlignTop);
    auto* cell = new QWidget;
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* slider = new QSlider(Qt::Horizontal, cell);
    slider->setAccessibleName(title);
    auto* field = new QLineEdit(cell);
    field->setFixedWidth(84);
    field->setAlignment(Qt::AlignRight);
    field->setAccessibleName(title);
    line->addWidget(slider, 1);
    line->addWidget(field);
    auto unit = qm::ExactValue::unitLabel(kind);
    auto* unitLabel = new AssistantLabel(
        unit ? text(*unit) : QString(), TarnwellType::Style::callout, AssistantLabel::Tone::secondary, cell);
    unitLabel->setFixedWidth(22);
    line->addWidget(unitLabel);
    column->addLayout(line);
    auto* issues = new QWidget(cell);
    auto* issueColumn = new QVBoxLayout(issues);
    issueColumn->setContentsMargins(0, 0, 0, 0);
    issueColumn->setSpacing(2);
    column->addWidget(issues);
    grid->addWidget(cell, row, 1);
    // The memory slider counts in MB, so a step of 1 would hardly move it. These steps serve the
    // keys and the wheel; dragging can still stop at any whole MB, which is why the value is
    // rounded before it is written.
    if (kind == Kind::memory) {
        slider->setSingleStep(int(qm::ExactValue::memoryStepMB));
        slider->setPageStep(int(qm::ExactValue::memoryStepMB) * 2);
    }
    // valueChanged fires for changes made by code as well, which is why refreshSizes blocks the
    // slider's signals.
    connect(slider, &QSlider::valueChanged, this, [this, kind](int value) {
        write(kind, kind == Kind::memory ? qm::VMSpecLimits::roundedMemory(value) : value);
    });
    // Fires on Return and on leaving the field, not on each key, so a half-typed number never
    // reaches the draft. Text that doesn't parse writes nothing, and the field goes back to the
    // draft's value.
    connect(field, &QLineEdit::editingFinished, this, [this, kind, field] {
        if (auto value = qm::ExactValue::parse(field->text().toStdString(), kind))
            write(kind, *value);
        // Sets the field directly, not through the setText helper: after Return it still has the
        // focus and the helper would skip it. The draft is read after the write, so the field
        // shows what the model now holds.
        field->setText(text(qm::ExactValue::format(kind == Kind::cores ? m_model.draft().spec.cpuCount
                : kind == Kind::memory                                 ? m_model.draft().spec.memoryMB
                                                                       : m_model.draft().spec.diskGB,
            kind)));
    });
    // The list of issue labels starts empty; refreshSizes adds labels as they are needed.
    return { kind, slider, field, issues, {} };
}

// Stores the value as given, with no range check. A size the draft objects to is shown through its
// issues under the row, not corrected here.
void ConfigureStep::write(Kind kind, int64_t value)
{
    m_model.modifyDraft([&](qm::NewVMDraft& draft) {
        switch (kind) {
        case Kind::cores:
            draft.spec.cpuCount = value;
            break;
        case Kind::memory:
            draft.spec.memoryMB = value;
            break;
        case Kind::disk:
            draft.spec.diskGB = value;
            break;
        }
    });
}

// Empty when the free space isn't known, which hides the label. With 120 free on a volume named
// Data it reads "120 GB free on Data. Space is used only as the VM fills its disk."
QString ConfigureStep::freeSpaceNote(const qm::NewVMModel& model)
{
    const auto& free = model.draft().freeDiskGB;
    if (!free)
        return {};
    QString note = QString::number(*free) + QStringLiteral(" GB free");
    if (model.volumeName())
        note += QStringLiteral(" on ") + text(*model.volumeName());
    return note + QStringLiteral(". Space is used only as the VM fills its disk.");
}

// Compares pixel sizes, since the draft doesn't record which entry was picked. The fitted size is
// tried first: if it and a preset are both 1920 by 1080, "fit" is selected even after the user
// chose the preset.
QString ConfigureStep::displayChoice(const qm::NewVMModel& model)
{
    const auto& display = model.draft().display;
    auto fitted = model.fittedDisplay();
    if (display.widthPixels == fitted.widthPixels && display.heightPixels == fitted.heightPixels)
        return QStringLiteral("fit");
    for (const auto& preset : qm::DisplayPreset::presets())
        if (preset.width == display.widthPixels && preset.height == display.heightPixels)
            return text(preset.id());
    // A size that matches nothing in the list is shown as "fit" too, without changing the draft.
    return QStringLiteral("fit");
}

void ConfigureStep::refreshSizes()
{
    const auto& draft = m_model.draft();
    auto issues = draft.issues();
    for (auto& row : m_sizes) {
        int64_t value = 0, lower = 1, upper = 2;
        switch (row.kind) {
        case Kind::cores:
            value = draft.spec.cpuCount;
            // The range runs from 1 to the host's core count but never ends below 2: a host with 1
            // or 2 cores gives 1 to 2, one with 8 gives 1 to 8.
            upper = draft.host.cpuCount >= 3 ? draft.host.cpuCount : 2;
            break;
        case Kind::memory: {
            value = draft.spec.memoryMB;
            auto [l, u] = draft.memoryBounds();
            lower = l;
            // Keeps the slider's range at least one wide when the bounds meet or cross: 10 and 10
            // become 10 to 11, and 20 and 15 become 20 to 21. The disk row does the same.
            upper = std::max(u, l + 1);
            break;
        }
        case Kind::disk: {
            value = draft.spec.diskGB;
            auto [l, u] = draft.diskBounds();
            lower = l;
            upper = std::max(u, l + 1);
            break;
        }
        }
        {
            // A slider clamps to its range. With 12 cores in the draft and a range of 1 to 8 it
            // stands at 8 while the field says 12; unblocked, its signal would write the 8 over
            // the user's 12. The block must cover setRange too, which can move the value by
            // itself.
            QSignalBlocker quiet(row.slider);
            row.slider->setRange(int(lower), int(upper));
            row.slider->setValue(int(value));
        }
        setText(row.field, text(qm::ExactValue::format(value, row.kind)));
        auto mine = qm::VMSpecLimits::forField(fieldOf(row.kind), issues);
        // Labels are added but never removed. If a row goes from two issues to one, the second
        // label is hidden below and used again when another issue turns up.
        while (row.issueLabels.size() < mine.size()) {
            auto* label
                = new AssistantLabel(QString(), TarnwellType::Style::footnote, AssistantLabel::Tone::error, row.issues);
            label->setWordWrap(true);
            // The index is the number of labels so far, so the first goes in at 0 and the second
            // at 1, in the order of the issues and above the free space note.
            static_cast<QVBoxLayout*>(row.issues->layout())->insertWidget(int(row.issueLabels.size()), label);
            row.issueLabels.push_back(label);
        }
        for (size_t i = 0; i < row.issueLabels.size(); ++i) {
            auto* label = row.issueLabels[i];
            label->setVisible(i < mine.size());
            if (i < mine.size()) {
                label->showText(text(qm::VMSpecLimits::message(mine[i])));
                // Set on every pass because a label may have shown a different issue last time.
                // Low free space is a warning; the other issues are errors.
                label->setTone(mine[i].kind == qm::VMSpec::Issue::Kind::lowFreeSpace ? AssistantLabel::Tone::warning
                                                                                     : AssistantLabel::Tone::error);
            }
        }
    }
    auto note = freeSpaceNote(m_model);
    m_freeSpace->showText(note);
    m_freeSpace->setVisible(!note.isEmpty());
}

// Brings the account rows up to date from the Quick Linux setup. The password field itself isn't
// filled in; only its caption follows the setup.
void ConfigureStep::refreshAccount()
{
    if (!m_user)
        return;
    bool quick = m_model.isQuickLinux();
    // The rows may have been built and the model since switched away from Quick Linux, so their
    // visibility is set on each refresh.
    for (auto* row : m_accountRows)
        row->setVisible(quick);
    const auto& setup = m_model.quickLinux();
    setText(m_user, text(setup.username));
    auto problem = qm::LinuxAccount::userNameProblem(setup.username);
    m_userProblem->showText(problem ? text(*problem) : QString());
    m_userProblem->setVisible(problem.has_value());
    auto caption = qm::quickLinuxPasswordCaption(!setup.hasPassword(), !setup.authorisedKeys().empty());
    // Create waits for a password or a key, so the line saying so is there from the start; it
    // reads as a problem only once the field was left or Create was tried.
    m_passwordNote->showText(text(std::string(qm::text(caption))));
    m_passwordNote->setVisible(true);
    m_passwordNote->setTone(
        qm::isRequired(caption) && m_passwordTouched ? AssistantLabel::Tone::error : AssistantLabel::Tone::secondary);
    {
        QSignalBlocker quiet(m_desktop);
        m_desktop->setChecked(setup.addDesktop);
    }
    {
        // Without keys in ~/.ssh the box can't do anything, so it isn't shown ticked either.
        QSignalBlocker quiet(m_keys);
        // The setup's own choice is left as it is and just shown unticked while there are no keys.
        // Without the blocker, unticking here would run the toggled handler and turn useSSHKeys
        // off in the model.
        m_keys->setChecked(setup.useSSHKeys && !setup.sshKeys.empty());
        m_keys->setEnabled(!setup.sshKeys.empty());
    }
    // Which keys the guest will let in, before the VM is made.
    QString keys = text(qm::QuickLinuxKeys::summary(setup.sshKeys));
    // With the choice on, each key gets a bulleted line under the summary, so two keys make two
    // bullets. With it off, the summary is replaced if there are keys to leave out, and stays
    // alone if there are none.
    if (setup.useSSHKeys)
        for (const auto& key : setup.sshKeys)
            keys += QStringLiteral("\n\u2022 ") + text(qm::QuickLinuxKeys::label(key));
    else if (!setup.sshKeys.empty())
        keys = QStringLiteral("No key will be authorized.");
    m_keyList->showText(keys);
}

// Makes a missing password or key read as an error even if the field was never visited. If nothing
// is required, or the account rows weren't built, there is no error to see.
void ConfigureStep::showProblems()
{
    m_passwordTouched = true;
    refreshAccount();
}

// The search goes through all nested children, so it reaches Regenerate and Advanced inside their
// containers, and a button added later with its own style sheet is covered as well. Buttons
// without one are left alone.
void ConfigureStep::changeEvent(QEvent* event)
{
    NewVMStepView::changeEvent(event);
    // A style sheet fixes a button's colours when it is polished; set again, it takes the
    // appearance switched to, or after a switch to dark "Advanced" keeps the light text.
    if (event->type() == QEvent::PaletteChange)
        for (auto* button : findChildren<QToolButton*>())
            if (!button->styleSheet().isEmpty())
                button->setStyleSheet(button->styleSheet());
}

// Watches the password field and always passes the event on to the base class, so the field still
// handles its own focus change. Opening a popup, such as the field's context menu, doesn't count
// as leaving either. Once the flag is set, later focus changes do nothing more here.
bool ConfigureStep::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the field counts; the window losing the focus doesn't.
    if (watched == m_password && event->type() == QEvent::FocusOut && !m_passwordTouched
        && static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason
        && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        m_passwordTouched = true;
        refreshAccount();
    }
    return NewVMStepView::eventFilter(watched, event);
}

// Copies the whole draft to the widgets and can be called as often as needed, since none of its
// steps writes to the model.
void ConfigureStep::refresh()
{
    const auto& draft = m_model.draft();
    setText(m_name, text(draft.spec.name));
    bool recommended = m_model.usesRecommendedSpec();
    // The pill and the link share a row and are never shown together: the link appears once the
    // sizes differ from the recommended ones.
    m_recommended->setVisible(recommended);
    m_useRecommended->setVisible(!recommended);
    refreshSizes();
    refreshAccount();
    {
        QSignalBlocker quiet(m_sound);
        m_sound->setChecked(draft.sound.output);
    }
    // findData gives -1 for an id not in the list; taking 0 instead selects the first entry, where
    // -1 would leave the box blank.
    m_display->setCurrentIndex(std::max(0, m_display->findData(displayChoice(m_model))));
    m_mac->showText(text(draft.macAddress));
}

}
