/*
 * Shows a VM's drives and passes each change to one shared DrivesEditor. build() makes the fixed
 * widgets once, and refresh() fills them from the editor and replaces the drive rows. Menus,
 * sheets and the image chooser call the editor rather than altering the rows; changes come back
 * through the subscriptions made in the constructor, which run refresh() again. A running import
 * has its own progress line, kept by showImport().
 */
#include "Quillmoor/VMSettings/DrivesSection.h"

#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/VMSettings/DriveSheetDialog.h"
#include "Quillmoor/VMSettings/EditorWidgets.h"
#include "Quillmoor/VMWindow/CaptureThumbnailPanel.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "Quillmoor/VMWindow/VMWindowHost.h"
#include "QuillmoorKit/DiskImages/DriveImages.h"
#include "QuillmoorKit/RemovableMedia/RemovableMedia.h"
#include "QuillmoorKit/VMEditors/DriveRowModel.h"
#include "QuillmoorKit/VMEditors/DriveSheetInput.h"
#include "QuillmoorKit/VMEditors/DrivesEditor.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

using EditorText::qs;
namespace fs = std::filesystem;

namespace {

    QLabel* footnoteLabel(const QString& text, QWidget* parent)
    {
        return new KitLabel(text, int(tarnwell::TarnwellType::Style::footnote), KitLabel::Tone::secondary, parent);
    }

}

// A row is a snapshot of the drive, made from the VM's configuration at that moment. It has no
// update method: DrivesSection::refresh() deletes it and makes a new one. Its menu actions reach
// the editor, not the row's own labels.
DriveRow::DriveRow(const std::shared_ptr<qm::DrivesEditor>& editor, const qm::DriveConfig& drive, bool locked,
    std::optional<std::string> problem, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_driveID(drive.id)
{
    const auto& item = *editor->item();
    auto model = qm::DriveRowModel::make(drive, item.bundle().url(), item.config());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    row->addWidget(new EditorGlyph(qs(model.symbol), 20, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new MiddleElidedLabel(this);
    m_title->setText(qs(model.title), qs(model.tooltip));
    texts->addWidget(m_title);
    // A problem takes the place of the normal detail line, so detailText() returns whichever of
    // the two is shown.
    if (problem) {
        m_detail = new ProblemNote(qs(*problem), this);
    } else {
        m_detail = footnoteLabel(qs(model.detail), this);
        auto font = m_detail->font();
        font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        m_detail->setFont(font);
    }
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    row->addSpacing(8);

    m_actions
        = new GlyphButton(QStringLiteral("ellipsis.circle"), QStringLiteral("Interface, read-only and remove"), this);
    m_actions->setAccessibleName(qs(qm::DriveRowModel::accessibilityLabel(model.title)));
    m_actions->setToolTip(qs(qm::DriveRowModel::menuToolTip));
    m_actions->setPopupMode(QToolButton::InstantPopup);
    // Locking disables the button that opens the menu, so Show in Files goes with the editing
    // actions.
    m_actions->setEnabled(!locked);
    m_menu = new QMenu(m_actions);
    auto* interfaces = m_menu->addMenu(QStringLiteral("Interface"));
    auto* group = new QActionGroup(interfaces);
    // The actions hold the editor weakly, so a row does not keep it alive, and an action that
    // fires after the editor is gone does nothing.
    std::weak_ptr<qm::DrivesEditor> weak = editor;
    auto id = drive.id;
    for (auto interface : model.offeredInterfaces) {
        auto* action = interfaces->addAction(qs(qm::DriveRowModel::interfaceLabel(interface)));
        action->setCheckable(true);
        // The actions listen to triggered, which setChecked() does not emit, so setting the marks
        // here writes nothing back. If the drive's interface is not among those offered, no entry
        // is marked.
        action->setChecked(interface == drive.interface);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [weak, id, interface] {
            // Sends the drive's id and an edit of one field instead of a whole DriveConfig, so the
            // row's older copy cannot overwrite the drive's other settings.
            if (auto alive = weak.lock())
                alive->changeDrive(id, [interface](qm::DriveConfig& each) { each.interface = interface; });
        });
    }
    auto* readOnly = m_menu->addAction(QStringLiteral("Read-Only"));
    readOnly->setCheckable(true);
    readOnly->setChecked(drive.readOnly);
    readOnly->setEnabled(model.readOnlyToggleEnabled);
    connect(readOnly, &QAction::triggered, this, [weak, id](bool on) {
        if (auto alive = weak.lock())
            alive->changeDrive(id, [on](qm::DriveConfig& each) { each.readOnly = on; });
    });
    if (model.revealPath) {
        m_menu->addSeparator();
        auto* reveal = m_menu->addAction(QStringLiteral("Show in Files"));
        reveal->setEnabled(model.revealEnabled);
        // Copied out because the model is local to the constructor and the action runs later.
        auto path = *model.revealPath;
        connect(reveal, &QAction::triggered, this, [path] { CaptureThumbnailPanel::revealHook()(path); });
    }
    m_menu->addSeparator();
    auto* remove = m_menu->addAction(qs(model.removeTitle));
    // Captures its own copy of the drive, since the constructor's reference may be gone by the
    // time the action runs.
    connect(remove, &QAction::triggered, this, [weak, drive] {
        if (auto alive = weak.lock())
            alive->removeDrive(drive);
    });
    m_actions->setMenu(m_menu);
    row->addWidget(m_actions);
    setAccessibleName(qs(model.title));
}

QString DriveRow::detailText() const
{
    return m_detail->text();
}

QString DriveRow::titleText() const
{
    return m_title->fullText();
}

DrivesSection::DrivesSection(
    std::shared_ptr<qm::VMItem> item, VMWindowHost& host, qm::Preferences& preferences, QWidget* parent)
    : DrivesSection(qm::DrivesEditor::make(std::move(item), host.prompter()), host, preferences, parent)
{
}

// The delegated constructor binds m_host to the object behind the pointer. Moving the unique_ptr
// afterwards does not move that object, so the reference stays valid. m_ownedHost is declared
// before m_editor and is therefore destroyed after it, which matters because the editor was made
// with this host's prompter.
DrivesSection::DrivesSection(
    std::shared_ptr<qm::VMItem> item, std::unique_ptr<VMWindowHost> host, qm::Preferences& preferences, QWidget* parent)
    : DrivesSection(qm::DrivesEditor::make(std::move(item), host->prompter()), *host, preferences, parent)
{
    m_ownedHost = std::move(host);
}

// Defined here, where VMWindowHost is a complete type and its unique_ptr can delete it.
DrivesSection::~DrivesSection() = default;

DrivesSection::DrivesSection(
    std::shared_ptr<qm::DrivesEditor> editor, VMWindowHost& host, qm::Preferences& preferences, QWidget* parent)
    : SettingsPage(parent)
    , m_editor(std::move(editor))
    , m_host(host)
{
    // Comes before the subscriptions and the first refresh(), which use the widgets made here
    // without null checks.
    build(preferences);
    // refresh() deletes the rows, and a change can start in a row's own menu. Queuing the call
    // lets that action return before its row is destroyed. Qt drops the queued call if the section
    // is destroyed first.
    auto later = [this] { QMetaObject::invokeMethod(this, &DrivesSection::refresh, Qt::QueuedConnection); };
    m_subscriptions.push_back(m_editor->item()->observe(later));
    m_subscriptions.push_back(m_editor->item()->runner()->observe(later));
    // This one is not queued. refresh() deletes only the drive rows, so the import line's Cancel
    // button survives even when its own click brought the change about.
    m_subscriptions.push_back(m_editor->importing().subscribe([this](const auto&) {
        showImport();
        refresh();
    }));
    refresh();
}

void DrivesSection::build(qm::Preferences& preferences)
{
    auto* drives = new QWidget;
    auto* column = new QVBoxLayout(drives);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_addDrive = new GlyphButton(QStringLiteral("plus"), QStringLiteral("Add Drive"), drives);
    m_addDrive->setPopupMode(QToolButton::InstantPopup);
    m_addMenu = new QMenu(m_addDrive);
    connect(m_addMenu->addAction(QStringLiteral("New Blank Disk\u2026")), &QAction::triggered, this,
        [this] { showSheet(qm::DriveSheet::blank); });
    connect(m_addMenu->addAction(QStringLiteral("Existing Image\u2026")), &QAction::triggered, this,
        &DrivesSection::chooseImage);
    m_addDrive->setMenu(m_addMenu);
    column->addWidget(new tarnwell::TarnwellSectionHeader(QStringLiteral("Drives"), m_addDrive, drives));

    auto* startup = new QWidget(drives);
    auto* startupRow = new QHBoxLayout(startup);
    startupRow->setContentsMargins(0, 2, 0, 2);
    startupRow->setSpacing(8);
    startupRow->addWidget(new EditorGlyph(QStringLiteral("internaldrive"), 20, startup));
    auto* startupTexts = new QVBoxLayout;
    startupTexts->setSpacing(2);
    startupTexts->addWidget(new QLabel(QStringLiteral("Disk.img"), startup));
    m_startupDetail = footnoteLabel({}, startup);
    startupTexts->addWidget(m_startupDetail);
    startupRow->addLayout(startupTexts, 1);
    column->addWidget(startup);

    // The extra drives have a container of their own, so refresh() can empty m_rows without
    // touching the startup disk's row above or the import line below.
    auto* rows = new QWidget(drives);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    column->addWidget(rows);

    m_importLine = new QWidget(drives);
    auto* importRow = new QHBoxLayout(m_importLine);
    importRow->setContentsMargins(0, 0, 0, 0);
    importRow->setSpacing(8);
    m_importBar = new QProgressBar(m_importLine);
    m_importBar->setRange(0, 1000);
    m_importBar->setTextVisible(false);
    m_importBar->setMaximumHeight(8);
    importRow->addWidget(m_importBar, 1);
    m_importTitle = footnoteLabel({}, m_importLine);
    importRow->addWidget(m_importTitle);
    auto* cancel = settingsButton(QStringLiteral("Cancel"), m_importLine);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        // Looks up the import at the time of the click; it may have ended since the line was
        // shown, and then there is nothing to cancel.
        if (auto import = m_editor->importing().get())
            import->cancel();
    });
    importRow->addWidget(cancel);
    m_importLine->hide();
    column->addWidget(m_importLine);
    m_footer = EditorText::note({}, drives);
    column->addWidget(m_footer);
    addSection(drives);

    auto* disc = new QWidget;
    auto* discLine = new QHBoxLayout(disc);
    discLine->setContentsMargins(0, 0, 0, 0);
    discLine->setSpacing(16);
    auto* discTitles = new QWidget(disc);
    discTitles->setFixedWidth(SettingsSection::labelWidth);
    auto* discColumn = new QVBoxLayout(discTitles);
    discColumn->setContentsMargins(0, 0, 0, 0);
    discColumn->setSpacing(2);
    discColumn->addWidget(new QLabel(QStringLiteral("CD/DVD"), discTitles));
    m_discNote = footnoteLabel({}, discTitles);
    discColumn->addWidget(m_discNote);
    discLine->addWidget(discTitles);
    auto* discButton = new QPushButton(disc);
    discButton->setObjectName(QStringLiteral("discMenu"));
    auto* discMenu = new RemovableMediaMenu(m_editor->item(), window(), m_host, preferences, discButton);
    discButton->setMenu(discMenu);
    // Builds the whole menu model just to read its disc title, with a callback that tests whether
    // an image path still exists. It holds preferences by reference, so that object must outlive
    // the section.
    auto discTitle = [this, discButton, &preferences] {
        auto menu = qm::RemovableMedia::menu(
            m_editor->item().get(), preferences, [](const std::string& path) { return QFileInfo::exists(qs(path)); });
        discButton->setText(qs(menu.discTitle));
    };
    // refresh() calls this without a check, and calling an empty std::function throws, so it has
    // to be set before the first refresh().
    m_refreshDisc = discTitle;
    // Brings the button's title up to date when the menu closes, without waiting for a refresh().
    connect(discMenu, &QMenu::aboutToHide, discButton, discTitle);
    discLine->addWidget(discButton, 0, Qt::AlignTop);
    discLine->addStretch(1);
    addSection(disc);

    auto* advanced = new QWidget;
    auto* advancedColumn = new QVBoxLayout(advanced);
    advancedColumn->setContentsMargins(0, 0, 0, 0);
    advancedColumn->setSpacing(8);
    m_advancedToggle = new QToolButton(advanced);
    m_advancedToggle->setText(QStringLiteral("Advanced"));
    m_advancedToggle->setAutoRaise(true);
    m_advancedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_advancedToggle->setArrowType(Qt::RightArrow);
    // Asks isHidden() and not isVisible(): the latter is also false while the page itself is not
    // on screen, and the toggle would then always open the group.
    connect(m_advancedToggle, &QToolButton::clicked, this, [this] { setShowsAdvanced(m_advanced->isHidden()); });
    advancedColumn->addWidget(m_advancedToggle);
    auto* group = new SettingsSection(advanced);
    m_addPhysical = settingsButton(QStringLiteral("Add\u2026"), group);
    m_addPhysical->setAccessibleName(QStringLiteral("Add Physical Disk"));
    connect(m_addPhysical, &QAbstractButton::clicked, this, [this] { showSheet(qm::DriveSheet::physical); });
    m_addNetwork = settingsButton(QStringLiteral("Add\u2026"), group);
    m_addNetwork->setAccessibleName(QStringLiteral("Add Network Disk"));
    connect(m_addNetwork, &QAbstractButton::clicked, this, [this] { showSheet(qm::DriveSheet::network); });
    // Wraps a button with a stretch after it, so that it keeps its natural width at the leading
    // edge of the row's field.
    auto leading = [group](QAbstractButton* button) {
        auto* field = new QWidget(group);
        auto* row = new QHBoxLayout(field);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(button);
        row->addStretch(1);
        return field;
    };
    group->addRow(QStringLiteral("Physical disk"), QStringLiteral("A whole external disk. Unmount its volumes first."),
        leading(m_addPhysical));
    group->addRow(QStringLiteral("Network disk"), QStringLiteral("An NBD export, like nbd://server/export."),
        leading(m_addNetwork));
    m_advanced = group;
    // Matches the right-pointing arrow set above; later changes go through setShowsAdvanced(),
    // which keeps the two in step.
    m_advanced->hide();
    advancedColumn->addWidget(group);
    addSection(advanced);
    finish();
}

// Gives the rows in the order of the editor's drives. The pointers last only until the next
// refresh(), which deletes the rows.
QList<DriveRow*> DrivesSection::rows() const
{
    QList<DriveRow*> rows;
    for (int i = 0; i < m_rows->count(); ++i)
        if (auto* row = qobject_cast<DriveRow*>(m_rows->itemAt(i)->widget()))
            rows.push_back(row);
    return rows;
}

QString DrivesSection::footerText() const
{
    // isHidden() reports the footer's own state, so the text can be read before the window is on
    // screen.
    return m_footer->isHidden() ? QString() : m_footer->text();
}

QString DrivesSection::startupDetail() const
{
    return m_startupDetail->text();
}

void DrivesSection::refresh()
{
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here. Deletion is immediate, which is why refresh() must not run from inside a row's own
    // signal.
    while (auto* entry = m_rows->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    bool editable = m_editor->isEditable();
    auto problems = m_editor->problems();
    for (const auto& drive : m_editor->drives()) {
        // Problems are looked up by drive id; a drive without an entry gets nullopt and shows its
        // normal detail.
        auto found = problems.find(drive.id);
        m_rows->addWidget(new DriveRow(
            m_editor, drive, !editable, found == problems.end() ? std::nullopt : std::optional(found->second), this));
    }
    m_startupDetail->setText(qs(m_editor->startupDiskDetail()));
    auto footer = m_editor->footer();
    m_footer->setText(footer ? qs(*footer) : QString());
    m_footer->setVisible(footer.has_value());
    // Add Drive asks canAddDrive(), while the physical and network buttons follow the same
    // editable flag that locks the rows.
    m_addDrive->setEnabled(m_editor->canAddDrive());
    m_addPhysical->setEnabled(editable);
    m_addNetwork->setEnabled(editable);
    m_refreshDisc();
    auto status = qm::RemovableMedia::currentStatus(*m_editor->item());
    // The note under CD/DVD appears only while the current media status has something pending;
    // otherwise its label is hidden and takes no space.
    auto note = status.pendingNote();
    m_discNote->setText(note ? qs(*note) : QString());
    m_discNote->setVisible(note.has_value());
}

// Called when the editor's current import changes, with null meaning that none is running.
void DrivesSection::showImport()
{
    auto import = m_editor->importing().get();
    m_importLine->setVisible(import != nullptr);
    // Dropped before anything else, so that progress from an earlier import can no longer move the
    // bar.
    m_fraction.reset();
    if (!import)
        return;
    m_importTitle->setText(qs(import->title()));
    m_importBar->setValue(0);
    // Scales the fraction to the bar's range of 0 to 1000: 0.375 becomes 375, and 1.0 fills the
    // bar.
    m_fraction = import->fraction.subscribe([this](double value) { m_importBar->setValue(int(value * 1000)); });
}

void DrivesSection::setShowsAdvanced(bool shows)
{
    m_advancedToggle->setArrowType(shows ? Qt::DownArrow : Qt::RightArrow);
    m_advanced->setVisible(shows);
}

// Keeps at most one sheet open. A sheet still open is closed without its callbacks being called,
// so its input is dropped. Free space is read once here and is not updated while the new sheet is
// open.
DriveSheetDialog* DrivesSection::showSheet(qm::DriveSheet kind)
{
    closeSheet();
    auto* sheet = new DriveSheetDialog(kind, m_editor->freeGB(), qm::defaultDriveChecks(), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Held in a QPointer because the sheet is a child of the window and may be destroyed with it;
    // the pointer then becomes null.
    m_sheet = sheet;
    std::weak_ptr<qm::DrivesEditor> weak = m_editor;
    // Closes the sheet for any answer, but appends a drive only if one was given; Cancel sends
    // nullopt.
    sheet->done = [this, weak](std::optional<qm::DriveConfig> drive) {
        closeSheet();
        if (auto alive = weak.lock(); alive && drive)
            alive->appendDrive(*drive);
    };
    sheet->create = [this, weak](int64_t size) {
        closeSheet();
        if (auto alive = weak.lock())
            alive->createBlankDisk(size);
    };
    // open() returns at once, so the caller gets a sheet that is still waiting and the answer
    // arrives through done or create.
    sheet->open();
    return sheet;
}

void DrivesSection::closeSheet()
{
    // Called from the sheet's own answer: it goes once that answer has returned.
    if (auto sheet = m_sheet) {
        // Cleared first, so that sheet() no longer returns a sheet on its way out and a second
        // call does nothing.
        m_sheet = nullptr;
        sheet->hide();
        // done and create are members of the sheet, so deleting it at once would destroy the
        // callback that is still running, together with what it captured.
        sheet->deleteLater();
    }
}

// Returns a reference to a static, so assigning to the result replaces the chooser for every
// section in the process.
std::function<std::optional<std::pair<fs::path, bool>>(QWidget*)>& DrivesSection::imageChooser()
{
    static std::function<std::optional<std::pair<fs::path, bool>>(QWidget*)> chooser
        = [](QWidget* window) -> std::optional<std::pair<fs::path, bool>> {
        // A window that already has a sheet is not used as the parent; the dialog then opens
        // without one.
        QFileDialog dialog(window && !QtPrompter::hasSheet(window) ? window : nullptr);
        dialog.setFileMode(QFileDialog::ExistingFile);
        QStringList patterns;
        // Turns each extension into a pattern, so "img" would become "*.img"; the patterns are
        // then joined with spaces into one filter.
        for (const auto* extension : qm::DriveImages::fileExtensions)
            patterns << QStringLiteral("*.%1").arg(QLatin1String(extension));
        dialog.setNameFilters(
            { QStringLiteral("Disk images (%1)").arg(patterns.join(' ')), QStringLiteral("All files (*)") });
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
        QtPrompter::addAccessories(dialog, std::string(qm::DrivesEditor::chooserMessage),
            qm::Alert::Checkbox { qm::DrivesEditor::copyCheckbox, true });
        // The checkbox is found by its object name. If there is none, the result below falls back
        // to copying, the same as the checkbox's initial state.
        auto* copy = dialog.findChild<QCheckBox*>(QStringLiteral("panelCheckbox"));
        if (copy)
            copy->setToolTip(QString::fromUtf8(qm::DrivesEditor::copyToolTip));
        // exec() blocks until the user answers. Dismissing the dialog, or accepting it with
        // nothing selected, gives no image.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return std::pair { fs::path(dialog.selectedFiles().front().toStdString()), copy ? copy->isChecked() : true };
    };
    return chooser;
}

void DrivesSection::chooseImage()
{
    // Runs whichever chooser is currently set; an empty result leaves the drives as they are.
    auto chosen = imageChooser()(window());
    if (chosen)
        m_editor->startImport(chosen->first, chosen->second);
}

}
