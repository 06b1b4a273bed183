#include "Quillmoor/Prompts/QtPrompter.h"

#include "Quillmoor/Prompts/FileDialogFolders.h"
#include "Quillmoor/Prompts/OpenPanelDialog.h"
#include "QuillmoorKit/AppModel/DeletePrompt.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

namespace quillmoor {

namespace {
    constexpr const char* sheetProperty = "quillmoorSheet";
    constexpr const char* indexProperty = "quillmoorButtonIndex";
    constexpr const char* unansweredProperty = "quillmoorUnanswered";

    // Text in the theme's secondary colour, following the theme when it changes.
    class SecondaryLabel : public QLabel {
    public:
        using QLabel::QLabel;

    protected:
        void changeEvent(QEvent* event) override
        {
            QLabel::changeEvent(event);
            if (event->type() != QEvent::PaletteChange || !parentWidget())
                return;
            auto colour = tarnwell::themeColor(parentWidget(), tarnwell::ThemeToken::textSecondary,
                parentWidget()->palette().color(QPalette::PlaceholderText));
            if (palette().color(QPalette::WindowText) == colour)
                return;
            auto changed = palette();
            changed.setColor(QPalette::WindowText, colour);
            setPalette(changed);
        }
    };

    // Outside text in a button: an ampersand is shown, never taken as a mnemonic.
    QString buttonTitle(const std::string& title)
    {
        return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
    }

    // Names and other outside text are shown as written: no markup, no images, no links.
    void makePlain(QLabel* label)
    {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }

    // The box makes a new informative label whenever its text was empty, and a new label guesses
    // the format from its text: it gets one with nothing to guess from before it is made plain.
    void setInformativeText(QMessageBox* box, const QString& text)
    {
        if (!text.isEmpty())
            box->setInformativeText(QStringLiteral(" "));
        for (auto* label : box->findChildren<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            makePlain(label);
        box->setInformativeText(text);
    }

    // The box builds its grid afresh whenever its informative text is set, without widgets of
    // ours: the options go back in below the texts and above the buttons each time.
    void placeAccessory(QMessageBox* box, QWidget* accessory)
    {
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        auto* buttons = box->findChild<QDialogButtonBox*>();
        if (!grid || !buttons || grid->indexOf(accessory) >= 0)
            return;
        int row = 0, col = 0, rowSpan = 0, colSpan = 0;
        grid->getItemPosition(grid->indexOf(buttons), &row, &col, &rowSpan, &colSpan);
        grid->removeWidget(buttons);
        grid->addWidget(accessory, row, 1, 1, grid->columnCount() - 1);
        grid->addWidget(buttons, row + 1, col, rowSpan, colSpan);
    }

    // The box takes the narrowest width its title and buttons allow and wraps the informative
    // text into it: a few words a line. It gets a reading width instead, or its own where shorter.
    void keepReadableWidth(QMessageBox* box)
    {
        constexpr int readingWidth = 340;
        for (auto* label : box->findChildren<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            int natural = label->fontMetrics().horizontalAdvance(label->text());
            label->setMinimumWidth(std::min(natural, readingWidth));
        }
    }

    // A command to copy: one line that scrolls sideways rather than wrapping mid-path, wide enough
    // for the whole command where the screen allows. Read-only, so a click selects, never edits.
    QLineEdit* commandLine(const QString& command, QWidget* parent)
    {
        auto* screen = parent->screen();
        int widest = screen ? screen->availableGeometry().width() * 3 / 4 : 640;
        auto* line = new QLineEdit(command, parent);
        line->setObjectName(QStringLiteral("alertCommand"));
        line->setReadOnly(true);
        line->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::mono));
        line->setAccessibleName(QStringLiteral("Command"));
        line->setCursorPosition(0);
        auto margins = line->textMargins();
        int whole = line->fontMetrics().horizontalAdvance(command) + margins.left() + margins.right() + 16;
        line->setMinimumWidth(std::min(whole, widest));
        return line;
    }

    // The button Escape presses: the record's, or the one titled "Cancel".
    std::optional<size_t> escapeIndex(const qm::Alert& alert, const std::vector<qm::Alert::Button>& buttons)
    {
        if (alert.cancelButton)
            return *alert.cancelButton < buttons.size() ? alert.cancelButton : std::nullopt;
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i].title == "Cancel")
                return i;
        return std::nullopt;
    }
}

QtPrompter::QtPrompter(WindowLookup lookup)
    : m_lookup(std::move(lookup))
{
}

QMessageBox* QtPrompter::makeBox(const qm::Alert& alert, QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    switch (alert.style) {
    case qm::Alert::Style::informational:
        box->setIcon(QMessageBox::Information);
        break;
    case qm::Alert::Style::warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case qm::Alert::Style::critical:
        box->setIcon(QMessageBox::Critical);
        break;
    }
    box->setTextFormat(Qt::PlainText);
    for (auto* label : box->findChildren<QLabel*>(QStringLiteral("qt_msgbox_label")))
        makePlain(label);
    box->setText(QString::fromStdString(alert.messageText));
    QString informative = QString::fromStdString(alert.informativeText);
    if (alert.detail)
        informative += (informative.isEmpty() ? "" : "\n\n") + QString::fromStdString(*alert.detail);
    setInformativeText(box, informative);
    keepReadableWidth(box);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    std::vector<qm::Alert::Button> buttons = alert.buttons;
    if (buttons.empty())
        buttons.push_back({ "OK", false });
    // Qt lists a box's buttons by role, not in the order they were added: keep our own.
    std::vector<QPushButton*> made;
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto role = buttons[i].destructive ? QMessageBox::DestructiveRole : QMessageBox::ActionRole;
        made.push_back(box->addButton(buttonTitle(buttons[i].title), role));
        made.back()->setProperty(indexProperty, qulonglong(i));
    }
    auto escape = escapeIndex(alert, buttons);
    if (escape && buttons[*escape].destructive)
        escape.reset();
    // Return presses a destructive button only when the record asks for exactly that; a first
    // button that destroys gives way to the one Escape presses.
    auto defaultIndex = alert.returnButton;
    if (!defaultIndex)
        defaultIndex = buttons.front().destructive ? escape : std::optional<size_t>(0);
    if (defaultIndex && *defaultIndex >= buttons.size())
        defaultIndex.reset();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].destructive && i != defaultIndex)
            made[i]->setAutoDefault(false);
    if (defaultIndex)
        box->setDefaultButton(made[*defaultIndex]);
    if (escape)
        box->setEscapeButton(made[*escape]);
    if (alert.checkbox) {
        auto* check = new QCheckBox(buttonTitle(alert.checkbox->title), box);
        check->setChecked(alert.checkbox->checked);
        box->setCheckBox(check);
    }
    // After the check box, whose setting lays the box out afresh.
    if (alert.command)
        placeAccessory(box, commandLine(QString::fromStdString(*alert.command), box));
    return box;
}

qm::AlertResponse QtPrompter::responseOf(QMessageBox* box, const qm::Alert& alert)
{
    qm::AlertResponse response;
    if (auto* clicked = box ? box->clickedButton() : nullptr)
        response.button = size_t(clicked->property(indexProperty).toULongLong());
    else if (auto escape = escapeIndex(alert, alert.buttons))
        response.button = *escape;
    response.answered = box && box->clickedButton() && !box->property(unansweredProperty).toBool();
    response.checkboxChecked
        = box && box->checkBox() ? box->checkBox()->isChecked() : (alert.checkbox ? alert.checkbox->checked : false);
    return response;
}

namespace {
    bool canOwn(const QWidget* window)
    {
        return window && window->isVisible() && !window->isMinimized() && window->windowType() != Qt::Tool
            && window->windowType() != Qt::Popup && !window->windowFlags().testFlag(Qt::FramelessWindowHint);
    }

    QWidget* shownLibrary()
    {
        for (auto* window : QApplication::topLevelWidgets())
            if (window->objectName() == QStringLiteral("library") && canOwn(window))
                return window;
        return nullptr;
    }
}

QWidget* QtPrompter::ownerWindow()
{
    if (auto* active = QApplication::activeWindow(); canOwn(active))
        return active;
    return shownLibrary();
}

QWidget* QtPrompter::ownerWindow(const std::optional<qm::UUID>& vm) const
{
    if (!vm)
        return ownerWindow();
    // Another VM's window in front is no place for it.
    if (auto* own = m_lookup ? m_lookup(*vm) : nullptr; canOwn(own))
        return own;
    return shownLibrary();
}

qm::AlertResponse QtPrompter::runModal(const qm::Alert& alert)
{
    return runModalBox(alert, nullptr, ownerWindow());
}

qm::AlertResponse QtPrompter::runModalBox(
    const qm::Alert& alert, const std::shared_ptr<qm::PromptCloser>& closer, QWidget* owner)
{
    // Modal to the whole application, and over the window it belongs to without being part of it:
    // a VM window that closes in code goes with its children, and the question would go unanswered.
    QPointer<QMessageBox> box = makeBox(alert, nullptr);
    box->setWindowModality(Qt::ApplicationModal);
    if (owner) {
        box->winId();
        box->windowHandle()->setTransientParent(owner->windowHandle());
    }
    if (closer)
        closer->setHook([box] {
            if (box)
                box->reject();
        });
    box->exec();
    if (closer)
        closer->setHook(nullptr);
    if (!box)
        return responseOf(nullptr, alert);
    auto response = responseOf(box, alert);
    delete box.data();
    return response;
}

void QtPrompter::closeUnanswered(QMessageBox& box)
{
    // Closing presses the button Escape presses: the answer says it was nobody's.
    box.setProperty(unansweredProperty, true);
    box.close();
}

bool QtPrompter::hasSheet(const QWidget* window)
{
    return window && window->property(sheetProperty).toBool();
}

QWidget* QtPrompter::sheetTarget(const std::optional<qm::UUID>& vm) const
{
    // A prompt about a VM goes on its window, or on the library's where it has none: the one in
    // front may be another VM's. A window of its own that is hidden or minimised is held over
    // instead (see ownerWindow).
    QWidget* window = nullptr;
    if (vm) {
        window = m_lookup ? m_lookup(*vm) : nullptr;
        if (!window)
            window = shownLibrary();
    } else {
        window = QApplication::activeWindow();
    }
    if (!window || !window->isVisible() || window->isMinimized() || hasSheet(window))
        return nullptr;
    return window;
}

void QtPrompter::runSheet(
    const qm::Alert& alert, const std::optional<qm::UUID>& vm, std::function<void(qm::AlertResponse)> completion)
{
    runClosableSheet(alert, vm, std::move(completion), nullptr);
}

void QtPrompter::runClosableSheet(const qm::Alert& alert, const std::optional<qm::UUID>& vm,
    std::function<void(qm::AlertResponse)> completion, std::shared_ptr<qm::PromptCloser> closer)
{
    openSheet(alert, vm, std::move(completion), std::move(closer));
}

QMessageBox* QtPrompter::openSheet(const qm::Alert& alert, const std::optional<qm::UUID>& vm,
    std::function<void(qm::AlertResponse)> completion, std::shared_ptr<qm::PromptCloser> closer)
{
    if (closer && closer->isClosed())
        return nullptr;
    return openSheetOn(sheetTarget(vm), ownerWindow(vm), alert, std::move(completion), std::move(closer));
}

QMessageBox* QtPrompter::openSheetOn(QWidget* window, QWidget* owner, const qm::Alert& alert,
    std::function<void(qm::AlertResponse)> completion, std::shared_ptr<qm::PromptCloser> closer)
{
    if (!window) {
        auto response = runModalBox(alert, closer, owner);
        if (completion)
            completion(response);
        return nullptr;
    }
    QMessageBox* box = makeBox(alert, window);
    box->setWindowModality(Qt::WindowModal);
    // Titled as its window, so a desktop that shows a sheet as a window of its own tells whose it is.
    box->setWindowTitle(window->windowTitle());
    window->setProperty(sheetProperty, true);
    QPointer<QWidget> target(window);
    if (closer)
        closer->setHook([box = QPointer<QMessageBox>(box)] {
            if (box)
                box->reject();
        });
    QObject::connect(box, &QMessageBox::finished, box, [box, alert, target, completion, closer] {
        if (target)
            target->setProperty(sheetProperty, false);
        if (closer)
            closer->setHook(nullptr);
        auto response = responseOf(box, alert);
        box->deleteLater();
        if (completion)
            completion(response);
    });
    box->open();
    return box;
}

qm::Alert QtPrompter::problemAlert(const qm::VMProblem& problem)
{
    qm::Alert alert;
    alert.style = qm::Alert::Style::warning;
    alert.messageText = problem.title();
    alert.informativeText = problem.message();
    alert.command = problem.command();
    alert.buttons.push_back({ "OK", false });
    if (problem.recovery().kind == qm::VMProblem::Recovery::Kind::openURL)
        alert.buttons.push_back({ problem.recovery().title, false });
    return alert;
}

qm::AlertResponse QtPrompter::runClosableModal(const qm::Alert& alert, std::shared_ptr<qm::PromptCloser> closer)
{
    if (closer && closer->isClosed())
        return qm::Prompter::runClosableModal(alert, closer);
    return runModalBox(alert, closer, ownerWindow());
}

bool QtPrompter::awaitsAnswerAfter(uint64_t shown) const
{
    return !m_openProblems->empty() && *m_openProblems->rbegin() > shown;
}

void QtPrompter::presentProblem(const qm::VMProblem& problem, const std::optional<qm::UUID>& vm)
{
    showProblem(problem, sheetTarget(vm), ownerWindow(vm));
}

void QtPrompter::presentLibraryProblem(const qm::VMProblem& problem)
{
    auto* library = shownLibrary();
    showProblem(problem, library && !hasSheet(library) ? library : nullptr, library);
}

void QtPrompter::showProblem(const qm::VMProblem& problem, QWidget* window, QWidget* owner)
{
    auto alert = problemAlert(problem);
    std::string url = problem.recovery().url;
    auto number = ++m_problemsShown;
    m_openProblems->insert(number);
    auto* sheet = openSheetOn(
        window, owner, alert,
        [url, number, open = m_openProblems](qm::AlertResponse response) {
            open->erase(number);
            if (response.button == 1 && !url.empty())
                QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
        },
        nullptr);
    // A sheet goes unanswered with its window (a VM window closed in code): nobody can answer it then.
    if (sheet)
        QObject::connect(sheet, &QObject::destroyed, [number, open = m_openProblems] { open->erase(number); });
}

void QtPrompter::addAccessories(
    QFileDialog& dialog, const std::optional<std::string>& message, const std::optional<qm::Alert::Checkbox>& checkbox)
{
    if (!message && !checkbox)
        return;
    // The desktop's own dialog has no room for them; ours puts them below the file list.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid)
        return;
    if (message) {
        auto* label = new QLabel(&dialog);
        makePlain(label);
        label->setText(QString::fromStdString(*message));
        label->setObjectName("panelMessage");
        label->setWordWrap(true);
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (checkbox) {
        auto* box = new QCheckBox(buttonTitle(checkbox->title), &dialog);
        box->setObjectName("panelCheckbox");
        box->setChecked(checkbox->checked);
        grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
    }
}

std::vector<std::filesystem::path> QtPrompter::runOpenPanel(const qm::OpenPanelRequest& request)
{
    OpenPanelDialog dialog(request, ownerWindow());
    if (!request.directory)
        FileDialogFolders::place(dialog, FileDialogFolders::Kind::downloads);
    addAccessories(dialog, request.message, std::nullopt);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    if (!dialog.chosen().empty())
        FileDialogFolders::remember(QString::fromStdString(dialog.chosen().front().string()));
    return dialog.chosen();
}

std::optional<qm::SavePanelResponse> QtPrompter::runSavePanel(const qm::SavePanelRequest& request)
{
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    addAccessories(dialog, request.message, request.checkbox);
    if (request.directory)
        dialog.setDirectory(QString::fromStdString(request.directory->string()));
    else
        FileDialogFolders::place(dialog, FileDialogFolders::Kind::documents);
    if (!request.prompt.empty())
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    QString extension = QString::fromStdString(request.requiredExtension);
    dialog.setDefaultSuffix(extension);
    if (!extension.isEmpty())
        dialog.setNameFilter((request.typeName.empty() ? extension : QString::fromStdString(request.typeName)) + " (*."
            + extension + ")");
    dialog.selectFile(QString::fromStdString(request.name) + (extension.isEmpty() ? "" : "." + extension));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    std::string chosen = dialog.selectedFiles().front().toStdString();
    FileDialogFolders::remember(dialog.selectedFiles().front());
    std::string suffix = "." + request.requiredExtension;
    if (!request.requiredExtension.empty()
        && (chosen.size() < suffix.size() || chosen.compare(chosen.size() - suffix.size(), suffix.size(), suffix) != 0))
        chosen += suffix;
    auto* box = dialog.findChild<QCheckBox*>("panelCheckbox");
    return qm::SavePanelResponse { chosen, box ? box->isChecked() : false };
}

QMessageBox* QtPrompter::makeDeleteBox(
    const qm::DeletePrompt& prompt, std::shared_ptr<qm::DeleteOptions> options, QWidget* parent)
{
    auto shared = std::make_shared<qm::DeletePrompt>(prompt);
    QMessageBox* box = makeBox(shared->alert(*options), parent);
    QAbstractButton* destructive = nullptr;
    for (auto* button : box->buttons())
        if (button->property(indexProperty).toULongLong() == qm::DeletePrompt::destructiveButton)
            destructive = button;

    auto* accessory = new QWidget(box);
    accessory->setFixedWidth(380);
    auto* column = new QVBoxLayout(accessory);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(10);
    for (auto& row : shared->optionRows()) {
        auto* rowLayout = new QVBoxLayout;
        rowLayout->setSpacing(2);
        auto* check = new QCheckBox(accessory);
        auto* title = new QLabel(accessory);
        makePlain(title);
        title->setText(QString::fromStdString(row.title));
        title->setWordWrap(true);
        title->setBuddy(check);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(check, 0, Qt::AlignTop);
        line->addWidget(title, 1);
        rowLayout->addLayout(line);
        auto* caption = new SecondaryLabel(accessory);
        makePlain(caption);
        caption->setText(QString::fromStdString(row.caption));
        caption->setWordWrap(true);
        caption->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::footnote));
        caption->setContentsMargins(20, 0, 0, 0);
        rowLayout->addWidget(caption);
        column->addLayout(rowLayout);
        check->setAccessibleName(title->text());
        bool trash = row.option == qm::DeletePrompt::OptionRow::Option::moveToTrash;
        QObject::connect(
            check, &QCheckBox::toggled, box, [box, accessory, destructive, shared, options, trash](bool on) {
                (trash ? options->moveToTrash : options->keepInstaller) = on;
                auto alert = shared->alert(*options);
                if (destructive)
                    destructive->setText(buttonTitle(alert.buttons[qm::DeletePrompt::destructiveButton].title));
                setInformativeText(box, QString::fromStdString(alert.informativeText));
                placeAccessory(box, accessory);
                // Setting the text sizes the box again, now with the options in it.
                box->setText(QString::fromStdString(alert.messageText));
            });
    }
    placeAccessory(box, accessory);
    auto* cancelKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), box);
    QObject::connect(cancelKeys, &QShortcut::activated, box, [box] {
        if (auto* cancel = box->escapeButton())
            cancel->click();
    });
    return box;
}

std::optional<qm::DeleteOptions> QtPrompter::runDeletePrompt(const qm::DeletePrompt& prompt)
{
    auto options = std::make_shared<qm::DeleteOptions>();
    QMessageBox* box = makeDeleteBox(prompt, options, nullptr);
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    auto* clicked = box->clickedButton();
    bool confirmed = clicked && clicked->property(indexProperty).toULongLong() == qm::DeletePrompt::destructiveButton;
    delete box;
    if (!confirmed)
        return std::nullopt;
    return *options;
}

}
