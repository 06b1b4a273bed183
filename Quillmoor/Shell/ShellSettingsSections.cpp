/*
 * Builds the settings sections for the tray item, the VM switcher's shortcut and the command-line
 * tool, writing each change to the preferences at once. Every constructor fills its controls from
 * the store before connecting their signals, so opening the window stores nothing. The tray and
 * switcher sections then notify the application through a callback, taken by default from one
 * shared set of hooks. The command-line section remembers its last status, error and administrator
 * command; after a new location or an install attempt it asks the installer for the status again
 * and redraws from those three.
 */
#include "Quillmoor/Shell/ShellSettingsSections.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/Shell/ShortcutRecorder.h"
#include "Quillmoor/Shell/SwitcherHotKey.h"
#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor {

namespace {

    using Status = qm::CLIInstaller::Status;
    using Location = qm::CLIInstaller::Location;

    // The layout is installed on the section, which owns it. It has no outer margins, so the
    // spacing around a section is left to the page that holds it.
    QFormLayout* sectionForm(QWidget* section)
    {
        auto* form = new QFormLayout(section);
        form->setContentsMargins(0, 0, 0, 0);
        form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
        form->setHorizontalSpacing(16);
        form->setVerticalSpacing(10);
        // Set outright because the default depends on the platform's style, and some styles leave
        // fields at their preferred width.
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        return form;
    }

    // Looked up from the theme on each call; a label coloured with it has to be coloured again
    // when the appearance changes.
    QColor secondaryColor(const QWidget* widget)
    {
        return tarnwell::themeColor(widget, tarnwell::ThemeToken::textSecondary);
    }

    // Changes one role in a copy of the label's palette and leaves the others. The resulting
    // palette event goes to the label and not to its parent, so TwoLineLabel::changeEvent can call
    // this without looping.
    void colorText(QLabel* label, const QColor& color)
    {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }

    // A link to a program counts, since stat follows links. The regular-file test is needed
    // because directories usually carry the execute bit too. A path that can't be read gives
    // false.
    bool isExecutableFile(const std::filesystem::path& path)
    {
        struct stat info { };
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    }

}

// Made on the first call and shared by the whole process. A hook may be unset, so callers test it
// before calling.
ShellSettingsHooks& ShellSettingsHooks::shared()
{
    static ShellSettingsHooks hooks;
    return hooks;
}

TwoLineLabel::TwoLineLabel(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
    , m_detail(new QLabel(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_title);
    column->addWidget(m_detail);
    m_detail->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::footnote));
    m_detail->setWordWrap(true);
    // Hidden until there is text, so that a label without detail takes no room for a second line.
    m_detail->hide();
}

// An invalid colour means the theme's secondary one, which changeEvent() renews when the palette
// changes; a valid colour, such as a warning's, stays through such changes. Empty text hides the
// line.
void TwoLineLabel::setDetail(const QString& text, const QColor& color)
{
    m_detail->setText(text);
    m_color = color;
    colorText(m_detail, color.isValid() ? color : secondaryColor(this));
    m_detail->setVisible(!text.isEmpty());
}

void TwoLineLabel::changeEvent(QEvent* event)
{
    // The secondary colour follows the window's appearance.
    if (event->type() == QEvent::PaletteChange && !m_color.isValid() && m_detail)
        colorText(m_detail, secondaryColor(this));
    QWidget::changeEvent(event);
}

// The callback may be empty; the choice is then only stored.
MenuBarSettingsSection::MenuBarSettingsSection(
    qm::Preferences& store, std::function<void()> applyChange, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_applyChange(std::move(applyChange))
    , m_showsItem(new QCheckBox(QStringLiteral("Show Quillmoor in the system tray"), this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(m_showsItem);
    // No dock toggle: a Linux taskbar lists an app only while it has a window, so hiding its icon
    // would change nothing.
    m_showsItem->setChecked(qm::AppPreferences::showsMenuBarItem(store));
    connect(m_showsItem, &QCheckBox::toggled, this, [this](bool on) {
        // Stored before the callback runs, so that whatever the callback reads from the
        // preferences is already the new value.
        m_store.setValue(qm::AppPreferences::menuBarShownKey, on);
        if (m_applyChange)
            m_applyChange();
    });
}

// The hook is looked up at each toggle and not when the section is made, so one set or replaced
// later still takes effect.
MenuBarSettingsSection::MenuBarSettingsSection(qm::Preferences& store, QWidget* parent)
    : MenuBarSettingsSection(
        store,
        [] {
            if (ShellSettingsHooks::shared().applyMenuBarChange)
                ShellSettingsHooks::shared().applyMenuBarChange();
        },
        parent)
{
}

// Uses the process-wide hot key and, as with the tray item, looks its hook up at the moment of the
// change. The longer constructor takes both from the caller instead.
SwitcherSettingsSection::SwitcherSettingsSection(qm::Preferences& store, QWidget* parent)
    : SwitcherSettingsSection(
        store, SwitcherHotKey::shared(),
        [] {
            if (ShellSettingsHooks::shared().makeSwitcherPanel)
                ShellSettingsHooks::shared().makeSwitcherPanel();
        },
        parent)
{
}

// The hot key is held by reference and must outlive the section.
SwitcherSettingsSection::SwitcherSettingsSection(
    qm::Preferences& store, SwitcherHotKey& hotKey, std::function<void()> makePanel, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_hotKey(hotKey)
    , m_makePanel(std::move(makePanel))
    , m_spec(qm::AppPreferences::switcherHotKey(store))
    , m_label(new TwoLineLabel(QStringLiteral("VM Switcher"), this))
    , m_recorder(new ShortcutRecorder(hotKey, this))
{
    auto* form = sectionForm(this);
    form->addRow(m_label, m_recorder);
    m_recorder->setSpec(m_spec);
    connect(m_recorder, &ShortcutRecorder::specEdited, this, [this](const auto& spec) { setHotKey(spec); });
    // Registration can also change from outside this section, which would leave the note out of
    // date. With the section as context, the connection ends when it is destroyed, even though the
    // hot key lives on.
    connect(&m_hotKey, &SwitcherHotKey::registrationChanged, this, [this] { refreshLabel(); });
    refreshLabel();
}

// Takes an empty spec as well, which clears the shortcut through the same steps. The section's own
// copy is set first, because a registration signal arriving midway runs refreshLabel(), which
// reads it.
void SwitcherSettingsSection::setHotKey(const std::optional<qm::HotKeySpec>& spec)
{
    m_spec = spec;
    m_recorder->setSpec(spec);
    qm::AppPreferences::setSwitcherHotKey(m_store, spec);
    // The hot key must have the new spec before it registers. The label comes last, since it
    // reports whether that registration succeeded.
    m_hotKey.setSpec(spec);
    m_hotKey.registerHotKey();
    m_hotKey.installLocalMonitor();
    if (m_makePanel)
        m_makePanel();
    refreshLabel();
}

void SwitcherSettingsSection::refreshLabel()
{
    // The warning needs both a chosen shortcut and a failed registration. With no shortcut set
    // there is nothing to fail, so the ordinary description shows.
    if (m_spec && !m_hotKey.isRegistered()) {
        QColor orange = ShelfPainting::toneColor(qm::VMStatus::Tone::paused, tarnwell::isDark(this));
        // Without an X11 session no application can take a desktop-wide shortcut.
        m_label->setDetail(SwitcherHotKey::desktopTakesShortcuts()
                ? QStringLiteral("Another app uses this shortcut. It still works inside Quillmoor.")
                : QStringLiteral("This desktop doesn't let apps take a shortcut. It still works inside Quillmoor."),
            orange);
        return;
    }
    m_label->setDetail(QStringLiteral("Shows running and suspended VMs, even while a VM has the keyboard."));
}

CommandLineSettingsSection::CommandLineSettingsSection(qm::Preferences& store, QWidget* parent)
    : CommandLineSettingsSection(store, defaultInstaller(), parent)
{
}

// The maker is called afresh whenever an installer is needed, and may be empty or return nothing;
// both are treated as having no tool to install.
CommandLineSettingsSection::CommandLineSettingsSection(
    qm::Preferences& store, InstallerMaker makeInstaller, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_makeInstaller(std::move(makeInstaller))
    , m_locationValue(qm::AppPreferences::cliLocation(store))
    , m_label(new TwoLineLabel(QStringLiteral("Command line tool"), this))
    , m_location(new QComboBox(this))
    , m_install(settingsButton(QString(), this))
    , m_adminRow(new QWidget(this))
    , m_adminLabel(new TwoLineLabel(QStringLiteral("Run in a Terminal"), this))
    , m_copy(settingsButton(QStringLiteral("Copy Command"), m_adminRow))
{
    auto* form = sectionForm(this);
    // Wide enough that a status line takes one or two lines, not four.
    m_label->detail()->setMinimumWidth(TwoLineLabel::detailWidth);
    auto* controls = new QWidget(this);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_location->setAccessibleName(QStringLiteral("Location"));
    m_location->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Each item carries its location as a number, so selection and lookup go by that value and not
    // by the item's place in the menu.
    for (Location location : qm::CLIInstaller::allLocations)
        m_location->addItem(QString::fromUtf8(qm::CLIInstaller::displayPath(location)), int(location));
    // This comes before the signal is connected. Adding the first item already selects it, so an
    // earlier connection would have stored that location over the user's own.
    m_location->setCurrentIndex(m_location->findData(int(m_locationValue)));
    row->addStretch(1);
    row->addWidget(m_location);
    row->addWidget(m_install);
    form->addRow(m_label, controls);

    auto* adminRow = new QHBoxLayout(m_adminRow);
    adminRow->setContentsMargins(0, 0, 0, 0);
    adminRow->addStretch(1);
    adminRow->addWidget(m_copy);
    auto* command = m_adminLabel->detail();
    command->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::monoSmall));
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(m_adminLabel, m_adminRow);

    connect(m_location, &QComboBox::currentIndexChanged, this,
        [this](int index) { locationChanged(Location(m_location->itemData(index).toInt())); });
    connect(m_install, &QAbstractButton::clicked, this, [this] { toggleInstall(); });
    // Copies the remembered command and not the label's text, which may have been cut in the
    // middle.
    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        if (!m_adminCommand)
            return;
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(*m_adminCommand);
    });
    // Needs all the widgets in place: it gives the install button its text and hides the
    // administrator row until there is a command to show.
    refreshStatus();
}

// Returns the first candidate that is an executable file, or nothing. For /usr/bin they are
// /usr/bin/quillmoor, /usr/cli/quillmoor and /usr/libexec/quillmoor/quillmoor, in that order. The
// ".." parts are removed from the text of the result, without resolving links.
std::optional<std::filesystem::path> CommandLineSettingsSection::toolURL(const std::filesystem::path& applicationFolder)
{
    for (auto candidate : { applicationFolder / "quillmoor", applicationFolder / "../cli/quillmoor",
             applicationFolder / "../libexec/quillmoor/quillmoor" }) {
        if (isExecutableFile(candidate))
            return candidate.lexically_normal();
    }
    return std::nullopt;
}

// Returns a function and not an installer, so the tool is looked for on each call and one that
// appears or disappears is noticed at the next refresh.
CommandLineSettingsSection::InstallerMaker CommandLineSettingsSection::defaultInstaller()
{
    return []() -> std::optional<qm::CLIInstaller> {
        auto tool = toolURL(QCoreApplication::applicationDirPath().toStdString());
        if (!tool)
            return std::nullopt;
        qm::CLIInstaller installer;
        installer.tool = *tool;
        installer.home = qm::AppFolders::home();
        // Kept, so dpkg's lists are searched once, not on every look at the section.
        static const qm::DebianPackageDatabase packages;
        installer.installedBySystem = installedBySystem(*tool, packages);
        return installer;
    };
}

// Only a path under /usr/ but outside /usr/local/ is looked up, and it counts as packaged when
// checksums are recorded for it. So /usr/bin/quillmoor is searched for, while
// /usr/local/bin/quillmoor and a path in a home folder give false without touching the package
// lists.
bool CommandLineSettingsSection::installedBySystem(
    const std::filesystem::path& tool, const qm::DebianPackageDatabase& packages)
{
    auto path = tool.lexically_normal().string();
    if (!path.starts_with("/usr/") || path.starts_with("/usr/local/"))
        return false;
    return !packages.checksums(path).empty();
}

// Without an installer the status falls back to not installed; refresh() still disables the button
// then, because it asks for the installer separately.
void CommandLineSettingsSection::refreshStatus()
{
    auto installer = m_makeInstaller ? m_makeInstaller() : std::nullopt;
    m_status = installer ? installer->status(m_locationValue) : Status { Status::NotInstalled {} };
    refresh();
}

void CommandLineSettingsSection::locationChanged(Location location)
{
    m_locationValue = location;
    m_store.setValue(qm::AppPreferences::cliLocationKey, std::string(qm::CLIInstaller::toString(location)));
    // An error or administrator command belongs to the location it was raised for, so neither may
    // stay beside the new one.
    m_adminCommand.reset();
    m_error.reset();
    refreshStatus();
}

// One button serves both ways, and the last status read decides which: Installed removes the link,
// any other state installs. A link to another copy therefore gets replaced by installing.
void CommandLineSettingsSection::toggleInstall()
{
    auto installer = m_makeInstaller ? m_makeInstaller() : std::nullopt;
    if (!installer || installer->installedBySystem)
        return;
    m_error.reset();
    m_adminCommand.reset();
    try {
        if (std::holds_alternative<Status::Installed>(m_status.value))
            installer->uninstall(m_locationValue);
        else
            installer->install(m_locationValue);
    } catch (const qm::CLIInstallError& error) {
        // Lacking the rights isn't shown as an error: the command to run by hand goes to its own
        // row, and the status line keeps describing the link.
        if (error.kind() == qm::CLIInstallErrorKind::needsAdministrator)
            m_adminCommand = QString::fromStdString(error.command());
        else
            m_error = QString::fromStdString(error.text());
    } catch (const qm::Error& error) {
        m_error = QString::fromStdString(error.text());
    } catch (const std::exception& error) {
        m_error = QString::fromUtf8(error.what());
    }
    // Runs after failures too, since the state on disk may have changed. It leaves the error and
    // command set above alone, so they are still there to be shown.
    refreshStatus();
}

// The order is the priority: an error from the last attempt hides everything else, then a missing
// tool, then a packaged one, and only then the link's status. The last line is for the one state
// left, a link to another copy.
QString CommandLineSettingsSection::statusLine() const
{
    if (m_error)
        return *m_error;
    auto installer = m_makeInstaller ? m_makeInstaller() : std::nullopt;
    if (!installer)
        return QStringLiteral("This copy of Quillmoor doesn't include the tool.");
    if (installer->installedBySystem)
        return QStringLiteral("Installed with the Quillmoor package as %1. Try “quillmoor list”.")
            .arg(QString::fromStdString(installer->tool.string()));
    if (std::holds_alternative<Status::NotInstalled>(m_status.value))
        return QStringLiteral("Control VMs from a terminal: quillmoor list, start, stop, ssh…");
    if (std::holds_alternative<Status::BlockedByFile>(m_status.value))
        return QStringLiteral("Another file named quillmoor is already there.");
    if (std::holds_alternative<Status::Installed>(m_status.value)) {
        // The user's own folder gets a reminder because not every system or shell has ~/.local/bin
        // on the search path.
        return m_locationValue == Location::userLocal
            ? QStringLiteral("Installed. Make sure ~/.local/bin is in your PATH.")
            : QStringLiteral("Installed. Try “quillmoor list”.");
    }
    return QStringLiteral("Points to another copy of Quillmoor. Install to use this one.");
}

// Draws from the remembered status, error and command without reading the status again, so those
// must be up to date before the call.
void CommandLineSettingsSection::refresh()
{
    auto installer = m_makeInstaller ? m_makeInstaller() : std::nullopt;
    bool hasInstaller = installer.has_value();
    bool installed = std::holds_alternative<Status::Installed>(m_status.value);
    // The package put the tool on the command path already: no link to choose or make.
    bool bySystem = installer && installer->installedBySystem;
    m_location->setVisible(!bySystem);
    m_install->setVisible(!bySystem);
    m_install->setText(installed ? QStringLiteral("Remove") : QStringLiteral("Install"));
    // Disabled with no tool to link, and when another file has the name, so the button can't be
    // used to replace that file.
    m_install->setEnabled(hasInstaller && !std::holds_alternative<Status::BlockedByFile>(m_status.value));
    m_label->setDetail(statusLine(),
        m_error ? ShelfPainting::toneColor(qm::VMStatus::Tone::problem, tarnwell::isDark(this)) : QColor());

    m_adminLabel->setVisible(m_adminCommand.has_value());
    m_adminRow->setVisible(m_adminCommand.has_value());
    if (m_adminCommand) {
        auto* command = m_adminLabel->detail();
        // Measured with the command's own small monospaced font, set in the constructor; another
        // font would give the wrong cut.
        QFontMetrics metrics(command->font());
        // At most three lines: a longer command is cut in its middle, and whole in the tooltip.
        command->setWordWrap(true);
        command->setFixedWidth(TwoLineLabel::detailWidth);
        // Three lines less two average characters, as wrapping can leave the ends of lines unused.
        // With a width of 300 and characters averaging 7, the command is cut to 900 - 14 = 886
        // pixels. The label's width is fixed just above so that this sum holds.
        int room = 3 * TwoLineLabel::detailWidth - 2 * metrics.averageCharWidth();
        m_adminLabel->setDetail(metrics.elidedText(*m_adminCommand, Qt::ElideMiddle, room));
        command->setToolTip(*m_adminCommand);
    }
}

}
