/*
 * Builds the settings dialog: tabs of sections, each tab in a scroll area, with the window's
 * height following the current tab. The controls made here are filled from the context's store or
 * model first and connected afterwards, so loading a value writes nothing back; a change by the
 * user is stored at once, with no apply step. A page builder may return null and its tab is then
 * left out, so tabs are found by a property on the scroll area and not by a fixed index. Callbacks
 * in the context can replace the folder dialogs and hear of battery changes.
 */
#include "Quillmoor/Shell/SettingsWindow.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/AdvancedSettingsSections.h"
#include "Quillmoor/Shell/InputSettingsView.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "Quillmoor/Shell/WindowFrame.h"
#include "Quillmoor/Storage/LeftoversSection.h"
#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/LeftoverCleanupModel.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/RemovableMedia/USBHostMonitor.h"
#include "QuillmoorKit/Runtime/KeepAwakeController.h"
#include "QuillmoorKit/Runtime/PowerReading.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/VMWindow/InputPreferences.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/ScrolledPage.h"
#include "TarnwellUI/Widgets/TarnwellAppearanceSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    // Puts ~ in place of the home folder, for display only. With /home/me as the home,
    // /home/me/VMs becomes ~/VMs and the home itself becomes ~, while /home/metal stays as it is,
    // because the prefix is tested with its slash. A home that is empty or / shortens nothing.
    QString abbreviated(const std::filesystem::path& path)
    {
        auto text = QString::fromStdString(path.string());
        auto home = QString::fromStdString(qm::AppFolders::home().string());
        if (!home.isEmpty() && home != "/" && (text == home || text.startsWith(home + "/")))
            return "~" + text.mid(home.size());
        return text;
    }

    // Asks for one folder and blocks until the dialog closes. The message becomes the dialog's
    // title and the prompt the text of its accept button. Cancelling gives nullopt, on which the
    // callers change nothing.
    std::optional<std::filesystem::path> runFolderPanel(
        QWidget* parent, const std::filesystem::path& start, const QString& prompt, const QString& message)
    {
        QFileDialog dialog(parent, message, QString::fromStdString(start.string()));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, prompt);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().front().toStdString());
    }

    // A page of sections in a column, scrolled when it is taller than its form.
    QScrollArea* scrolled(QWidget* page, int height)
    {
        // Made without a parent: the tab widget takes it over in addTab, and setWidget hands it
        // the page, so both are deleted with the window.
        auto* scroller = new QScrollArea;
        scroller->setFrameShape(QFrame::NoFrame);
        // The page is given the width of the viewport. As the horizontal bar stays off, a page
        // whose minimum width is larger would be cut at the side.
        scroller->setWidgetResizable(true);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setWidget(page);
        scroller->setFixedHeight(height);
        tarnwell::scrollsPastControls(scroller);
        return scroller;
    }
}

SettingsWindow::SettingsWindow(qm::Preferences& store, tarnwell::TarnwellThemeStore& themes, QWidget* parent)
    : SettingsWindow(Context(store, themes), parent)
{
}

SettingsWindow::SettingsWindow(Context context, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_tabs(new QTabWidget(this))
{
    setWindowTitle(QStringLiteral("Settings"));
    WindowFrame::closesWithKeys(*this, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->addWidget(m_tabs);
    m_tabs->setDocumentMode(true);
    // The order of these calls is the order of the tabs. A tab left out moves the later ones down:
    // without Storage, Advanced sits at index 3 and not 4.
    addTab(Tab::general, makeGeneral(), QStringLiteral("General"), QStringLiteral("gearshape"));
    addTab(Tab::input, makeInput(), QStringLiteral("Input"), QStringLiteral("keyboard"));
    addTab(Tab::capture, makeCapture(), QStringLiteral("Capture"), QStringLiteral("camera"));
    addTab(Tab::storage, makeStorage(), QStringLiteral("Storage"), QStringLiteral("internaldrive"));
    addTab(Tab::advanced, makeAdvanced(), QStringLiteral("Advanced"), QStringLiteral("gearshape.2"));
    m_tabs->setCurrentIndex(0);
    setFixedWidth(520);
    // The height follows the tab shown: the other tabs' forms don't count.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // The tab widget makes room for the largest of its pages. An Ignored policy takes a page's
        // size hint out of that, but a fixed height would still count as a minimum, so the limits
        // set when the tab was built or last shown are lifted as well. Going from General to
        // Capture can then bring the form's height from 560 down to 260.
        for (int other = 0; other < m_tabs->count(); ++other) {
            auto* form = m_tabs->widget(other);
            if (other == index) {
                form->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
                // The property says which tab this is; the index only counts the tabs that are
                // present.
                form->setFixedHeight(formHeight(Tab(form->property("settingsTab").toInt())));
            } else {
                form->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
                form->setMinimumHeight(0);
                form->setMaximumHeight(QWIDGETSIZE_MAX);
            }
        }
        // Laid out again now, not when the posted layout request comes, so the window never shows
        // the last tab's height.
        m_tabs->updateGeometry();
        // Invalidating drops the sizes the layout has cached and activating applies the new ones.
        // The resize below reads minimumSizeHint, so it has to come after both.
        layout()->invalidate();
        layout()->activate();
        // The tab view asks for a height of its own below which a short form would sit on a band.
        resize(width(), minimumSizeHint().height());
    });
    // The first tab became current while it was being added, before the connection existed, and
    // setCurrentIndex(0) then changes nothing and sends no signal. Sending it by hand gives the
    // window its first height.
    Q_EMIT m_tabs->currentChanged(0);
}

// Height of a tab's scroll area; a taller page scrolls. It is asked both when a tab is built and
// when it is shown, so the two agree. The return after the switch serves a value that no case
// names.
int SettingsWindow::formHeight(Tab tab)
{
    switch (tab) {
    case Tab::general:
        return 560;
    case Tab::input:
        return 420;
    case Tab::capture:
        return 260;
    case Tab::storage:
        return 360;
    case Tab::advanced:
        return 480;
    }
    return 560;
}

void SettingsWindow::addTab(Tab tab, QWidget* page, const QString& title, const QString& symbol)
{
    // A tab whose sections aren't in this build yet stays out rather than show an empty page.
    if (!page)
        return;
    // The map keeps the page itself, while the tab widget holds the scroll area around it. The two
    // properties go on the scroll area, since that is what m_tabs->widget returns.
    m_pages[tab] = page;
    int index = m_tabs->addTab(scrolled(page, formHeight(tab)), title);
    m_tabs->widget(index)->setProperty("settingsTab", int(tab));
    m_tabs->widget(index)->setProperty("settingsSymbol", symbol);
    paintTabIcon(index);
}

// Reads the symbol from the tab's property, so addTab must set that before it calls this.
void SettingsWindow::paintTabIcon(int index)
{
    auto symbol = m_tabs->widget(index)->property("settingsSymbol").toString();
    m_tabs->setTabIcon(index, toolbarSymbolIcon(symbol, palette().color(QPalette::WindowText)));
}

void SettingsWindow::changeEvent(QEvent* event)
{
    // The glyphs are drawn in the text colour, so a theme change draws them again.
    if (event->type() == QEvent::PaletteChange)
        for (int index = 0; index < m_tabs->count(); ++index)
            paintTabIcon(index);
    QDialog::changeEvent(event);
}

// Gives the page inside the scroll area, or null for a tab that was left out.
QWidget* SettingsWindow::page(Tab tab) const
{
    auto found = m_pages.find(tab);
    return found == m_pages.end() ? nullptr : found->second;
}

// Compares the property instead of using the Tab value as an index, as a tab left out shifts the
// rest. Asking for a tab that isn't there leaves the current one shown.
void SettingsWindow::showTab(Tab tab)
{
    for (int index = 0; index < m_tabs->count(); ++index)
        if (m_tabs->widget(index)->property("settingsTab").toInt() == int(tab))
            m_tabs->setCurrentIndex(index);
}

QWidget* SettingsWindow::makeGeneral()
{
    auto* page = new SettingsPage;
    page->addSection(new tarnwell::TarnwellAppearanceSettings(m_context.themes, page));
    page->addSection(makeLibrarySection(page));
    page->addSection(makeWindowSection(page));
    page->addSection(new MenuBarSettingsSection(m_context.store, page));
    page->addSection(new SwitcherSettingsSection(m_context.store, page));
    page->addSection(makeKeepAwakeSection(page));
    // Null stands for a computer without a battery. addSection calls methods on what it gets, so
    // null must not reach it.
    if (auto* battery = makeBatterySection(page))
        page->addSection(battery);
    // The stretch goes in last: a section added after it would be pushed to the bottom of the
    // page.
    page->finish();
    return page;
}

QWidget* SettingsWindow::makeLibrarySection(QWidget* parent)
{
    auto* section = new SettingsSection(parent);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* path = new MiddleElidedLabel(section);
    path->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::mono));
    auto* change = settingsButton(QStringLiteral("Change…"), section);
    row->addWidget(path, 1);
    row->addWidget(change);
    section->addRow(QStringLiteral("Library folder"), row);
    auto* note = section->addFooter(
        QStringLiteral("This disk can't clone files, so clones and snapshots will be full copies."));

    auto model = m_context.model;
    // The click handler keeps a copy of this lambda, which outlives the function. The label and
    // the footer are therefore captured as pointers, by value; both end up as children of this
    // window.
    auto refresh = [this, model, path, note] {
        // The model's folder comes first, and the stored preference serves when there is no model.
        // The click handler chooses in the same way for reading and writing, so the row shows the
        // folder that was set.
        auto folder = model ? model->libraryRoot() : qm::AppPreferences::libraryPath(m_context.store);
        path->setText(abbreviated(folder), QString::fromStdString(folder.string()));
        // Only when the volume is known not to clone; unread support shows nothing.
        note->setVisible(model && model->volume().supportsCloning == std::optional<bool>(false));
    };
    refresh();
    connect(change, &QAbstractButton::clicked, this, [this, model, refresh] {
        auto start = model ? model->libraryRoot() : qm::AppPreferences::libraryPath(m_context.store);
        // A chooser in the context stands in for the dialog and answers in the same way, with
        // nothing meaning no change.
        auto chosen = m_context.chooseLibraryFolder
            ? m_context.chooseLibraryFolder(this, start)
            : runFolderPanel(this, start, QStringLiteral("Use Folder"),
                QStringLiteral("Choose where new VMs are kept. Existing VMs stay where they are."));
        if (!chosen)
            return;
        if (model)
            model->setLibraryRoot(*chosen);
        else
            qm::AppPreferences::setLibraryPath(m_context.store, *chosen);
        // Read back instead of showing the chosen path, so the label has what the model or the
        // store reports and the note about cloning is decided again for the new folder.
        refresh();
    });
    return section;
}

QWidget* SettingsWindow::makeWindowSection(QWidget* parent)
{
    auto* section = new SettingsSection(parent);
    auto* close = new QComboBox(section);
    const std::pair<qm::WindowCloseAction, const char*> actions[] = { { qm::WindowCloseAction::ask, "Ask" },
        { qm::WindowCloseAction::suspend, "Suspend" }, { qm::WindowCloseAction::shutDown, "Shut Down" },
        { qm::WindowCloseAction::keepRunning, "Keep Running in Background" } };
    // Each item carries its enum value as data, and loading and saving both go through it. Items
    // can be reordered or reworded without changing what is stored.
    for (auto& [action, title] : actions)
        close->addItem(QString::fromUtf8(title), int(action));
    close->setCurrentIndex(close->findData(int(qm::AppPreferences::windowCloseAction(m_context.store))));
    connect(close, &QComboBox::currentIndexChanged, this, [this, close](int index) {
        qm::AppPreferences::setWindowCloseAction(
            m_context.store, qm::WindowCloseAction(close->itemData(index).toInt()));
    });
    section->addRow(QStringLiteral("When a running VM's window closes"), close);

    auto* tint = new QCheckBox(QStringLiteral("Show tag color around VM windows"), section);
    tint->setChecked(m_context.store.boolValue(qm::AppPreferences::tintsBorderKey, false));
    connect(tint, &QCheckBox::toggled, this, [this](bool on) {
        // Stored before the hook runs, so a hook that reads the setting finds the new value. The
        // hook may be unset.
        m_context.store.setValue(qm::AppPreferences::tintsBorderKey, on);
        if (auto& apply = ShellSettingsHooks::shared().applyBorderTintChange)
            apply();
    });
    // The empty label still takes up the label column, which puts the checkbox in line with the
    // other controls.
    section->addRow(QString(), tint);
    return section;
}

QWidget* SettingsWindow::makeUSBSection(QWidget* parent)
{
    auto* section = new SettingsSection(parent);
    auto* picker = new QComboBox(section);
    picker->setObjectName(QStringLiteral("usbConnectPreference"));
    for (auto preference :
        { qm::USBConnectPreference::ask, qm::USBConnectPreference::mac, qm::USBConnectPreference::vm })
        picker->addItem(QString::fromUtf8(qm::title(preference).data()), int(preference));
    // Finds the row by its value. findData gives -1 for a value that isn't in the list, and the
    // picker then shows no choice.
    picker->setCurrentIndex(picker->findData(int(qm::USBHostMonitor::preference(m_context.store))));
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker](int index) {
        qm::USBHostMonitor::setPreference(m_context.store, qm::USBConnectPreference(picker->itemData(index).toInt()));
    });
    section->addRow(QStringLiteral("USB device plugged in"), picker);
    return section;
}

QWidget* SettingsWindow::makeKeepAwakeSection(QWidget* parent)
{
    auto* section = new SettingsSection(parent);
    // Shared because it must outlive this function: the copy in the lambda keeps it until the
    // connection is gone. The choice is thus made on the same object that supplied the rows and
    // the selection.
    auto keepAwake
        = std::make_shared<qm::KeepAwakeSettingsSection>(m_context.store, m_context.hasBattery, m_context.keepAwake);
    auto* picker = new QComboBox(section);
    for (auto& row : keepAwake->rows())
        picker->addItem(QString::fromStdString(row.title), int(row.mode));
    picker->setCurrentIndex(picker->findData(int(keepAwake->selection())));
    connect(picker, &QComboBox::currentIndexChanged, this,
        [keepAwake, picker](int index) { keepAwake->choose(qm::KeepAwakeMode(picker->itemData(index).toInt())); });
    section->addRow(QString::fromUtf8(qm::KeepAwakeSettingsSection::pickerTitle), picker);
    section->addFooter(QString::fromUtf8(qm::KeepAwakeSettingsSection::footer));
    return section;
}

QWidget* SettingsWindow::makeBatterySection(QWidget* parent)
{
    // A computer without a battery has nothing to set here.
    if (!m_context.hasBattery)
        return nullptr;
    auto* section = new SettingsSection(parent);
    auto* suspend = new QCheckBox(QStringLiteral("Suspend VMs when the battery is low"), section);
    suspend->setChecked(qm::AppPreferences::suspendsOnBattery(m_context.store));
    section->addRow(QString(), suspend);
    auto* level = new QComboBox(section);
    for (auto threshold : qm::LowBatteryTrigger::thresholdChoices)
        level->addItem(QStringLiteral("%1%").arg(threshold), qlonglong(threshold));
    auto stored = qm::AppPreferences::batteryThreshold(m_context.store);
    // A stored level that isn't among the choices gets an item of its own at the end. If 17 were
    // stored but not offered, the list would gain 17% and select it; without this, findData would
    // give -1 and the box would look empty.
    if (level->findData(qlonglong(stored)) < 0)
        level->addItem(QStringLiteral("%1%").arg(stored), qlonglong(stored));
    level->setCurrentIndex(level->findData(qlonglong(stored)));
    // Gives the level the state that the toggle handler keeps from then on, as that handler
    // doesn't run for the value loaded above.
    level->setEnabled(suspend->isChecked());
    section->addRow(QStringLiteral("Battery level"), level);
    section->addFooter(QStringLiteral("Happens once per charge. VMs resume where they left off."));

    connect(suspend, &QCheckBox::toggled, this, [this, level](bool on) {
        m_context.store.setValue(qm::AppPreferences::batterySuspendKey, on);
        // The level keeps its value while it can't be changed.
        level->setEnabled(on);
        // Optional, and called after the store is written, so a listener that reads the settings
        // gets the new ones.
        if (m_context.batterySettingsChanged)
            m_context.batterySettingsChanged();
    });
    connect(level, &QComboBox::currentIndexChanged, this, [this, level](int index) {
        // The item's data is stored and not its position, so a row that reads 17% stores 17.
        m_context.store.setValue(qm::AppPreferences::batteryThresholdKey, int64_t(level->itemData(index).toLongLong()));
        if (m_context.batterySettingsChanged)
            m_context.batterySettingsChanged();
    });
    return section;
}

QWidget* SettingsWindow::makeInput()
{
    // Used as the tab's page directly, with no SettingsPage around it. It gets its parent when the
    // scroll area takes it.
    return new InputSettingsView(m_context.store);
}

QWidget* SettingsWindow::makeCapture()
{
    auto* page = new SettingsPage;
    page->addSection(makeCaptureSection(page));
    page->addSection(new ScreenshotPrivacySettingsSection(qm::ScreenshotPrivacy::shared(m_context.store), page));
    page->finish();
    return page;
}

QWidget* SettingsWindow::makeCaptureSection(QWidget* parent)
{
    auto* section = new SettingsSection(parent);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* name = new MiddleElidedLabel(section);
    auto* change = settingsButton(QStringLiteral("Change…"), section);
    row->addWidget(name, 1);
    row->addWidget(change);
    section->addRow(QStringLiteral("Save to"), row);
    auto* sound = new QCheckBox(QStringLiteral("Record sound from the VM"), section);
    sound->setChecked(qm::AppPreferences::recordsSound(m_context.store));
    connect(sound, &QCheckBox::toggled, this,
        [this](bool on) { m_context.store.setValue(qm::AppPreferences::recordsSoundKey, on); });
    section->addRow(QString(), sound);

    auto refresh = [this, name] {
        auto title = [](const std::filesystem::path& folder) {
            // A path that ends in a slash has no file name, so its parent is asked: /data/Shots/
            // gives /data/Shots and the title Shots. The root has no name either way and is shown
            // whole, as /.
            auto named = folder.has_filename() ? folder : folder.parent_path();
            return QString::fromStdString(named.filename().empty() ? folder.string() : named.filename().string());
        };
        auto folder = qm::AppPreferences::captureFolder(m_context.store, m_context.desktop);
        // Recordings can have a folder other than the one for screenshots. A videos folder in the
        // context is passed on in place of the system's.
        auto films = qm::AppPreferences::recordingFolder(
            m_context.store, m_context.videos ? *m_context.videos : qm::AppFolders::videos());
        // One name is enough when both go to the same place. Otherwise the row names both, as in
        // "Desktop and Videos", and the tooltip has each full path on a line of its own.
        if (films == folder)
            name->setText(title(folder), QString::fromStdString(folder.string()));
        else
            name->setText(QStringLiteral("%1 and %2").arg(title(folder), title(films)),
                QString::fromStdString(folder.string() + "\n" + films.string()));
    };
    refresh();
    connect(change, &QAbstractButton::clicked, this, [this, refresh] {
        // The dialog starts at the screenshot folder, and captureFolderKey is all that a choice
        // writes. refresh then works out both folders again from the store.
        auto start = qm::AppPreferences::captureFolder(m_context.store, m_context.desktop);
        auto chosen = m_context.chooseCaptureFolder
            ? m_context.chooseCaptureFolder(this, start)
            : runFolderPanel(this, start, QStringLiteral("Choose"),
                QStringLiteral("Choose where screenshots and recordings are saved."));
        if (!chosen)
            return;
        m_context.store.setValue(qm::AppPreferences::captureFolderKey, chosen->string());
        refresh();
    });
    return section;
}

QWidget* SettingsWindow::makeStorage()
{
    // The leftovers section is the tab's only content; without a library there is nothing to look at.
    auto leftovers = qm::LeftoverCleanupModel::shared();
    // addTab takes the null as a sign to leave the Storage tab out.
    if (!leftovers)
        return nullptr;
    auto* page = new SettingsPage;
    page->addSection(new StorageSettingsSection(leftovers, page));
    page->finish();
    return page;
}

QWidget* SettingsWindow::makeAdvanced()
{
    auto* page = new SettingsPage;
    page->addSection(makeUSBSection(page));
    // The installer is passed on only when the context has one, so the section is never handed an
    // empty one.
    page->addSection(m_context.commandLineInstaller
            ? new CommandLineSettingsSection(m_context.store, m_context.commandLineInstaller, page)
            : new CommandLineSettingsSection(m_context.store, page));
    page->addSection(new UpdatesSettingsSection(m_context.updater, page));
    // Shows itself only while the store can offer the engine.
    if (m_context.engine)
        page->addSection(new EngineAboutSection(*m_context.engine, page));
    if (page->sectionCount() == 0) {
        delete page;
        return nullptr;
    }
    page->finish();
    return page;
}
}
