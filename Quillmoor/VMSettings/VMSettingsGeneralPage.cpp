// The pages of the General, Keyboard and Pointer, Drives and Sharing sections, and the table that
// picks each section's page.
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "Quillmoor/VMSettings/VMSettingsPages.h"
#include "Quillmoor/VMSettings/VMSettingsView.h"
#include "Quillmoor/VMWindow/VMKeyboardSettingsSection.h"
#include "QuillmoorKit/Configuration/KeyboardOptions.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "QuillmoorKit/VMSettings/VMSettingsRows.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    using Field = qm::VMSettingsField;
    using Section = qm::VMSettingsSection;

    // Grows with its text from three to eight lines.
    class NotesEdit : public QPlainTextEdit {
    public:
        // The height belongs to fit(), so the vertical size policy is fixed and a layout can't
        // stretch the editor past its computed lines.
        explicit NotesEdit(QWidget* parent)
            : QPlainTextEdit(parent)
        {
            setPlaceholderText(QStringLiteral("Optional"));
            // Tab moves on to the next control, as it does in the form's single-line fields,
            // instead of inserting a tab character into the notes.
            setTabChangesFocus(true);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
            fit();
        }

    private:
        void fit()
        {
            // The layout behind a QPlainTextEdit reports its height in lines, not pixels. So the
            // clamp is a line count: one line gives 3, five give 5, twenty give 8. With a line
            // spacing of 16, a document margin of 4 and contents margins of 1, five lines make 5 *
            // 16 + 8 + 2 = 90 pixels.
            int lines = std::clamp(int(document()->size().height()), 3, 8);
            int line = fontMetrics().lineSpacing();
            auto margins = contentsMargins();
            setFixedHeight(lines * line + int(document()->documentMargin() * 2) + margins.top() + margins.bottom());
        }
    };

    // Builds the page in two sections: name and notes first, then how the VM behaves around its
    // window and in screenshots. The name and the background toggle go through the page's bind
    // methods. The notes and the privacy toggle register their own refresh bindings, because they
    // are neither a line edit nor a plain check box over one field.
    VMSettingsPage* generalPage(
        const std::shared_ptr<qm::VMSettingsModel>& model, qm::ScreenshotPrivacy& privacy, QWidget* parent)
    {
        auto* page = new VMSettingsPage(model, Section::general, parent);
        auto* identity = page->addSection();
        auto* name = new QLineEdit(identity);
        name->setObjectName(QStringLiteral("name"));
        name->setAccessibleName(QStringLiteral("Name"));
        page->bindText(
            name, Field::name, [](const qm::VMConfig& config) { return config.spec.name; },
            [](qm::VMConfig& config, const std::string& text) { config.spec.name = text; });
        identity->addRow(page->messageLabel(QStringLiteral("Name"), Field::name), name);

        auto* notes = new NotesEdit(identity);
        notes->setObjectName(QStringLiteral("notes"));
        notes->setAccessibleName(QStringLiteral("Notes"));
        // bindText() takes a QLineEdit, so the notes are wired by hand. The text is copied out
        // first and then stored into the draft in a single edit.
        QObject::connect(notes, &QPlainTextEdit::textChanged, page, [model, notes] {
            auto text = notes->toPlainText().toStdString();
            model->editDraft([&](qm::VMConfig& draft) { draft.notes = text; });
        });
        page->onRefresh([model, notes](const qm::VMSettingsReview&) {
            auto text = QString::fromStdString(model->draft().notes);
            // After a keystroke the draft already holds the same text, and the comparison skips
            // it. Setting the text again would send the cursor back to the start while the user
            // types.
            if (notes->toPlainText() != text) {
                QSignalBlocker quiet(notes);
                notes->setPlainText(text);
            }
        });
        identity->addRow(page->messageLabel(QStringLiteral("Notes"), Field::notes), notes);
        page->addShutDownNote(identity);

        auto* behaviour = page->addSection();
        auto* keepRunning = new QWidget(behaviour);
        // Only a tray icon that shows is pointed at; without one the library reopens it.
        bool tray = StatusMenuController::desktopHasTray()
            && qm::AppPreferences::showsMenuBarItem(qm::Preferences::standard());
        auto* toggle = addTitledToggle(keepRunning, QStringLiteral("Keep running when its window closes"),
            tray ? QStringLiteral("Reopen the window from the tray icon.")
                 : QStringLiteral("Reopen the window from the library."));
        toggle->setObjectName(QStringLiteral("runsInBackground"));
        page->bindToggle(
            toggle, Field::runsInBackground, [](const qm::VMConfig& config) { return config.runsInBackground(); },
            [](qm::VMConfig& config, bool on) { config.setRunsInBackground(on); });
        behaviour->addFullWidth(keepRunning);

        // This toggle reads and writes a whole config instead of one field. Its write callback
        // replaces the draft through setDraft(), so it has to start from the current draft, which
        // the read callback hands it, or edits from other pages would be lost.
        auto* privateToggle = new VMScreenshotPrivacyToggle(
            privacy, [model] { return model->draft(); },
            [model](const qm::VMConfig& config) { model->setDraft(config); }, behaviour);
        privateToggle->setObjectName(QStringLiteral("privateScreenshots"));
        page->onRefresh([privateToggle](const qm::VMSettingsReview& review) {
            privateToggle->reload();
            privateToggle->setEnabled(!review.lockedFields.count(Field::privateScreenshots));
        });
        behaviour->addFullWidth(privateToggle);
        page->column()->finish();
        return page;
    }

    // The guest decides the rows and comes from the original settings, read once while the page is
    // built. A macOS guest gets its device menu above the keyboard section.
    VMSettingsPage* inputPage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent)
    {
        auto* page = new VMSettingsPage(model, Section::input, parent);
        auto guest = model->original().spec.guest;
        if (guest == qm::GuestOS::macOS)
            addMacInputRows(page);
        auto* keyboard = new VMKeyboardSettingsSection(
            guest, [model] { return model->draft().keyboardOptions(); },
            [model](const qm::KeyboardOptions& options) {
                model->editDraft([&](qm::VMConfig& draft) { draft.setKeyboardOptions(options); });
            },
            page);
        keyboard->setObjectName(QStringLiteral("keyboard"));
        // Remembers the options seen last, so that the keyboard section reloads only when they
        // differ. A change to the VM's name also leads to a refresh but leaves these options
        // equal, and the section stays untouched. The value sits behind a shared pointer so that
        // the copyable binding can update it.
        auto shown = std::make_shared<qm::KeyboardOptions>(model->draft().keyboardOptions());
        page->onRefresh([model, keyboard, shown](const qm::VMSettingsReview&) {
            auto options = model->draft().keyboardOptions();
            if (options == *shown)
                return;
            *shown = options;
            keyboard->reload();
        });
        page->addWidget(keyboard);
        page->column()->finish();
        return page;
    }

    // Without a drives factory the page stays empty. The editor is added straight to the column,
    // not into a section, because it brings its own title.
    VMSettingsPage* drivesPage(
        const std::shared_ptr<qm::VMSettingsModel>& model, const VMSettingsEditors& editors, QWidget* parent)
    {
        auto* page = new VMSettingsPage(model, Section::drives, parent);
        if (editors.drives)
            page->addWidget(editors.drives(model, page));
        page->column()->finish();
        return page;
    }

    VMSettingsPage* sharingPage(
        const std::shared_ptr<qm::VMSettingsModel>& model, const VMSettingsEditors& editors, QWidget* parent)
    {
        auto* page = new VMSettingsPage(model, Section::sharing, parent);
        auto* clipboard = page->addSection();
        auto* holder = new QWidget(clipboard);
        auto* toggle = addTitledToggle(holder, QStringLiteral("Share the clipboard"), QString());
        toggle->setObjectName(QStringLiteral("clipboard"));
        // The note is found by type, so this relies on addTitledToggle() placing a SecondaryNote
        // in the holder even when the description is empty. Its text is filled in on refresh,
        // since it depends on whether the VM is active.
        auto* requirement = holder->findChild<SecondaryNote*>();
        requirement->setObjectName(QStringLiteral("clipboardRequirement"));
        page->bindToggle(
            toggle, Field::clipboard, [](const qm::VMConfig& config) { return config.clipboardSharing; },
            [](qm::VMConfig& config, bool on) { config.clipboardSharing = on; });
        auto guest = model->original().spec.guest;
        page->onRefresh([model, requirement, guest](const qm::VMSettingsReview&) {
            requirement->setText(
                QString::fromStdString(qm::VMSettingsRows::clipboardRequirement(guest, model->isActive())));
        });
        clipboard->addFullWidth(holder);
        page->addShutDownNote(clipboard);
        // The stored settings, not the draft, decide whether the folder editor appears, and they
        // are looked at once, when the page is built. They can be absent, so they are tested
        // before being dereferenced; the editor is then left out.
        auto& stored = model->item()->config();
        if (stored && qm::VMRunEngines::forConfig(*stored) == qm::VMRunEngine::vz && editors.sharedFolders) {
            auto* folders = page->addSection(QStringLiteral("Shared folders"));
            folders->addFullWidth(editors.sharedFolders(model, folders));
        }
        page->column()->finish();
        return page;
    }

}

// Returns a page whose bound controls hold no values yet: the caller has to run refresh() with a
// review before showing it. The switch has no default, so a compiler can warn when a section is
// added without a case. A value that matches no case gets an empty page, never null.
VMSettingsPage* makeVMSettingsPage(qm::VMSettingsSection section, const std::shared_ptr<qm::VMSettingsModel>& model,
    const VMSettingsEditors& editors, qm::ScreenshotPrivacy& privacy, QWidget* parent)
{
    switch (section) {
    case Section::general:
        return generalPage(model, privacy, parent);
    case Section::hardware:
        return hardwarePage(model, parent);
    case Section::drives:
        return drivesPage(model, editors, parent);
    case Section::display:
        return displayPage(model, parent);
    case Section::input:
        return inputPage(model, parent);
    case Section::sound:
        return soundPage(model, parent);
    case Section::network:
        return networkPage(model, editors, parent);
    case Section::sharing:
        return sharingPage(model, editors, parent);
    case Section::advanced:
        return advancedPage(model, parent);
    }
    return new VMSettingsPage(model, section, parent);
}

}
