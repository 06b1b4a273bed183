#pragma once

// What the tests that build the application session as main() does share.
#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmoor::SessionTesting {

// Points HOME and the XDG folders at `home`, and leaves no session bus of whoever runs the test.
inline void pointFoldersAt(const std::filesystem::path& home)
{
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Which display the programs a test starts get: none, or the test's own X server (the Xvfb run).
enum class ProgramDisplay { none, ownXServer };

// The session the programs a test starts (the real application, the real tool) inherit: the
// folders of `home` with a private runtime folder in it, and no desktop of whoever runs the test.
// A tool that finds no application answering there then has nowhere to open one, so nothing it
// starts can take the test's instance or outlive the test.
inline void startProgramsIn(const std::filesystem::path& home, ProgramDisplay display = ProgramDisplay::none)
{
    pointFoldersAt(home);
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    for (const char* desktop : { "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN" })
        ::unsetenv(desktop);
    if (display == ProgramDisplay::none) {
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

// The same, with a listening socket standing for a desktop that a program (the tool) could open
// the application in; the desktop lasts as long as the returned socket.
inline qm::FileDescriptor startProgramsWithADesktopIn(const std::filesystem::path& home)
{
    startProgramsIn(home);
    auto compositor = qm::UnixSocket::create();
    qm::UnixSocket::bind(compositor.get(), (home / "run" / "wayland-test").string());
    qm::UnixSocket::listen(compositor.get(), 16);
    ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    return compositor;
}

// The running copies of `program` (the real application) whose home is `home`.
inline std::vector<pid_t> applicationsIn(const std::filesystem::path& home, const std::filesystem::path& program)
{
    namespace fs = std::filesystem;
    std::vector<pid_t> found;
    auto canonical = fs::canonical(program);
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        auto name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code unreadable;
        if (fs::read_symlink(entry->path() / "exe", unreadable) != canonical || unreadable)
            continue;
        std::string environment;
        try {
            environment = qm::FileIO::read(entry->path() / "environ", 1 << 20);
        } catch (const std::exception&) {
            continue;
        }
        const std::string nul(1, '\0');
        if ((nul + environment).find(nul + "HOME=" + home.string() + nul) != std::string::npos)
            found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

// Waits, without running this thread's events, for what another process does (a program the test
// started); true once `condition` holds.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return condition();
}

// Accepts each save panel that shows, saving to `path`, while it lives.
struct SavePanelAnswer {
    QTimer timer;
    explicit SavePanelAnswer(const std::filesystem::path& path)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [path] {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                    dialog->selectFile(QString::fromStdString(path.string()));
                    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                }
        });
        timer.start();
    }
};

// A program the test starts in that session (the real application, say), its output added to `log`.
inline std::shared_ptr<qm::ChildProcess> startLogged(
    const std::vector<std::string>& command, const std::filesystem::path& log)
{
    qm::FileDescriptor output(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    qm::SpawnOptions options;
    options.output = output.get();
    options.error = output.get();
    return qm::ChildProcess::spawn(command, options);
}

// Points HOME and the XDG folders at `home`, dismisses the welcome and makes the library folder.
// False when the application's stores were opened from another home before: a process reads them
// once.
inline bool usePrivateHome(const std::filesystem::path& home)
{
    pointFoldersAt(home);
    auto& preferences = qm::Preferences::standard();
    preferences.setValue(qm::WelcomeController::dismissedKey, true);
    preferences.flush();
    if (!std::filesystem::exists(qm::AppFolders::quillmoorConfiguration() / "Preferences.json"))
        return false;
    std::filesystem::create_directories(qm::AppPreferences::libraryPath(preferences));
    tarnwell::testApplication();
    return true;
}

inline std::filesystem::path libraryFolder()
{
    return qm::AppPreferences::libraryPath(qm::Preferences::standard());
}

// An installed Linux VM on a blank disk, on the framework engine: the firmware finds nothing to
// boot and stays. The smallest the start checks let through; the disk is sparse.
inline std::filesystem::path createFirmwareVM(
    const std::filesystem::path& library, const std::string& name = "Firmware")
{
    auto spec = qm::VMSpec::defaults(qm::GuestOS::linux, qm::CPUArch::x86_64);
    spec.name = name;
    spec.cpuCount = 1;
    spec.memoryMB = 1024;
    spec.diskGB = 16;
    auto bundle = library / (name + ".quillmoor");
    qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100, true }), bundle);
    return bundle;
}

// Shows the session's library window and runs events until the library holds `count` VMs.
// A VM of firmware alone on the engine in `engineRoot`, in the smallest machine the start checks let
// through: a guest with nothing to boot.
inline void createQEMUFirmwareVM(const std::filesystem::path& library, const std::filesystem::path& engineRoot,
    qm::QEMUAudioMode audio = qm::QEMUAudioMode::off, const std::string& name = "Firmware")
{
    auto settings = qm::QEMUVMFactory::linuxMachineConfig(name, std::nullopt, 1, 1024);
    settings.audio = audio;
    settings.guestAgent = false;
    qm::QEMUVMFactory::create(library / (name + ".quillmoor"), settings, 16, {}, engineRoot, nullptr);
}

inline bool showsLibraryOf(AppSession& session, size_t count)
{
    session.showLibrary();
    auto& model = session.model();
    return tarnwell::runEventsUntil(
        [&] { return model.ready.isDone() && model.itemList().size() == count; }, std::chrono::seconds(30));
}

// Starts the VM and runs events until it runs or can't.
inline ::testing::AssertionResult startsAndRuns(
    qm::AppModel& model, const std::shared_ptr<qm::VMItem>& item, std::chrono::seconds timeout)
{
    model.perform(qm::VMAction::start, item);
    tarnwell::runEventsUntil(
        [&] { return item->runner()->state() == qm::VMState::running || item->runner()->problem(); }, timeout);
    if (item->runner()->state() == qm::VMState::running)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (item->runner()->problem() ? item->runner()->problem()->message()
                                                                       : std::string("still not running"));
}

inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder, const std::string& extension)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == extension)
            found.push_back(entry.path());
    return found;
}

inline std::shared_ptr<qm::VMItem> itemAt(const qm::AppModel& model, const std::filesystem::path& bundle)
{
    for (auto& item : model.itemList())
        if (item->bundle().url() == bundle)
            return item;
    return nullptr;
}

// Pictures of what a test drove, for a person to look at: kept in $QUILLMOOR_TEST_GRABS when it is
// set, drawn dark when QUILLMOOR_TEST_GRABS_DARK is set too; nothing otherwise.
inline void useGrabAppearance()
{
    if (!std::getenv("QUILLMOOR_TEST_GRABS"))
        return;
    auto& store = tarnwell::TarnwellThemeStore::shared();
    store.setMode(std::getenv("QUILLMOOR_TEST_GRABS_DARK") ? tarnwell::TarnwellAppearanceMode::dark
                                                           : tarnwell::TarnwellAppearanceMode::light);
    store.apply();
}

// Picks `title` in the library's context menu for `item`, as a person does; false where the menu
// has no such item or it is greyed.
inline bool triggerContextAction(LibraryWindow& library, const std::shared_ptr<qm::VMItem>& item, const QString& title)
{
    std::unique_ptr<QMenu> menu(library.makeContextMenu(item, &library));
    for (auto* action : menu->actions())
        if (action->text() == title && action->isEnabled()) {
            action->trigger();
            return true;
        }
    return false;
}

inline void keepGrab(QWidget& widget, const QString& name)
{
    const char* folder = std::getenv("QUILLMOOR_TEST_GRABS");
    if (!folder)
        return;
    auto look = std::getenv("QUILLMOOR_TEST_GRABS_DARK") ? QStringLiteral("-dark") : QStringLiteral("-light");
    widget.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/") + name + look + QStringLiteral(".png"));
}

// The main loop as main() runs it: 0 when the application quit, 99 when it still ran at `limit`.
inline int runMainLoop(AppDelegate& delegate, std::chrono::milliseconds limit)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(limit);
    return delegate.exec();
}

// Quits as a person does, and once that quit waits quits again, in the main loop (runMainLoop);
// `eachTurn` runs on each of the checks.
inline int quitTwice(AppDelegate& delegate, std::chrono::milliseconds limit, const std::function<void()>& eachTurn = {})
{
    bool askedAgain = false;
    QTimer second;
    second.setInterval(20);
    QObject::connect(&second, &QTimer::timeout, [&] {
        if (delegate.isQuitPending() && !std::exchange(askedAgain, true))
            delegate.requestQuit();
        if (eachTurn)
            eachTurn();
    });
    second.start();
    QTimer::singleShot(0, [&] { delegate.requestQuit(); });
    return runMainLoop(delegate, limit);
}

// The window an alert is a sheet of or, for an alert of its own, the one the desktop keeps it over;
// none for an alert over no window.
inline QWidget* heldOver(const QWidget& alert)
{
    if (auto* parent = alert.parentWidget())
        return parent->window();
    auto* over = alert.windowHandle() ? alert.windowHandle()->transientParent() : nullptr;
    for (auto* widget : QApplication::topLevelWidgets())
        if (over && widget->windowHandle() == over)
            return widget;
    return nullptr;
}

// Answers each alert that shows with its button named `answer` (or the one `byText` names for its
// text), else its first; keeps each alert's text in `seen`, with its informative text in `details`,
// the window it is over (`heldOver`) in `owners`, and when it was answered in `times`.
struct AlertAnswers {
    QString answer;
    std::map<QString, QString> byText;
    // Where set, names the button to press instead, or none to leave the alert open: one left open
    // is kept in `seen` once, as it first shows.
    std::function<std::optional<QString>(QMessageBox&)> choose;
    QStringList seen;
    QStringList details;
    QList<QWidget*> owners;
    std::vector<std::chrono::steady_clock::time_point> times;
    QTimer timer;
    // The name each alert's picture is kept under, where pictures are kept.
    QString grabAs;

    explicit AlertAnswers(QString button)
        : answer(std::move(button))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible())
                    continue;
                if (!choose || !box->property("answersSeen").toBool()) {
                    box->setProperty("answersSeen", true);
                    seen << box->text();
                    details << box->text() + "\n" + box->informativeText();
                    owners << heldOver(*box);
                    times.push_back(std::chrono::steady_clock::now());
                    if (!grabAs.isEmpty())
                        keepGrab(*box, grabAs);
                }
                auto named = byText.find(box->text());
                auto wanted = choose ? choose(*box) : std::optional(named == byText.end() ? answer : named->second);
                if (!wanted)
                    continue;
                auto buttons = box->buttons();
                QAbstractButton* chosen = buttons.front();
                for (auto* button : buttons)
                    if (button->text() == *wanted)
                        chosen = button;
                chosen->click();
            }
        });
        timer.start();
    }
    explicit AlertAnswers(std::map<QString, QString> answers)
        : AlertAnswers(QString())
    {
        byText = std::move(answers);
    }
    explicit AlertAnswers(std::function<std::optional<QString>(QMessageBox&)> chooser)
        : AlertAnswers(QString())
    {
        choose = std::move(chooser);
    }
    // Whether an alert with this text shows now.
    static bool isOpen(const QString& text)
    {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text() == text)
                return true;
        return false;
    }
};

// Every fourth pixel each way that isn't black: a screen with something on it has more than a few.
inline int nonBlackPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                ++count;
    return count;
}

// The VM's window, shown first when it isn't open; null when the windows aren't the application's.
inline VMWindowController* shownWindow(qm::AppModel& model, const std::shared_ptr<qm::VMItem>& item)
{
    auto* windows = dynamic_cast<QtVMWindowManager*>(&model.windows());
    if (!windows)
        return nullptr;
    if (!windows->window(item->id()))
        model.windows().show(item);
    return windows->window(item->id());
}

// The application as main() puts it together, its library loaded and its window up; with
// `controlled`, launched and answering the tool as main() has it, until the session ends. The
// model's work ends and the model goes with the session before the process ends: its library
// watcher must not outlive the main queue.
struct RunningSession {
    std::unique_ptr<AppDelegate> owner = std::make_unique<AppDelegate>();
    std::unique_ptr<AppSession> session = std::make_unique<AppSession>(*owner, true);
    AppDelegate& delegate = *owner;
    const bool controlled;

    explicit RunningSession(bool controlled = false)
        : controlled(controlled)
    {
        if (controlled) {
            delegate.launch();
            startControl(delegate);
        }
        session->showLibrary();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return model().ready.isDone(); }, std::chrono::seconds(30)));
    }
    ~RunningSession()
    {
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return model().runningTasks() == 0 && !qm::MainQueue::shared().hasReadyWork(); },
            std::chrono::seconds(10)));
        if (controlled)
            Q_EMIT delegate.willTerminate();
        std::weak_ptr<qm::AppModel> released = model().shared_from_this();
        session.reset();
        owner.reset();
        EXPECT_TRUE(released.expired()) << released.use_count() << " still hold the model";
    }
    qm::AppModel& model() const { return session->model(); }
    std::shared_ptr<qm::VMItem> itemAt(const std::filesystem::path& bundle) const
    {
        return SessionTesting::itemAt(model(), bundle);
    }
    std::shared_ptr<qm::VMItem> waitForItem(const std::filesystem::path& bundle) const
    {
        tarnwell::runEventsUntil([&] { return itemAt(bundle) != nullptr; }, std::chrono::seconds(30));
        return itemAt(bundle);
    }
};

#if defined(QUILLMOOR_TOOL_PATH)
// What the real tool says to `arguments`, the application answering on this thread's events
// while it waits.
inline qm::ProgramOutput runTool(
    std::vector<std::string> arguments, std::chrono::seconds timeout = std::chrono::seconds(60))
{
    arguments.insert(arguments.begin(), QUILLMOOR_TOOL_PATH);
    auto asked = std::async(std::launch::async, [arguments] { return qm::runProgramWithInput(arguments); });
    EXPECT_TRUE(tarnwell::runEventsUntil(
        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeout));
    return asked.get();
}
#endif

// Two gigabytes of data that a copy must walk, nothing sparse and no zeros: on a disk that can't
// share blocks a copy takes a second or more even on a fast machine.
inline constexpr int64_t fullDiskBytes = int64_t(2) << 30;

inline qm::VMBundle createVMWithFullDisk(const std::filesystem::path& library, const std::string& name)
{
    qm::VMSpec spec { name, qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 4 };
    auto bundle = qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }),
        library / (name + ".quillmoor"));
    std::string block(1 << 20, 'q');
    for (size_t i = 0; i < block.size(); i += 4096)
        block[i] = char('a' + (i / 4096) % 26);
    std::ofstream disk(bundle.disk(), std::ios::binary | std::ios::trunc);
    for (int64_t written = 0; written < fullDiskBytes; written += int64_t(block.size()))
        disk.write(block.data(), std::streamsize(block.size()));
    return bundle;
}

// The library folder's entries that a clone of `name` made, its hidden staging folder included.
inline std::vector<std::string> copiesOf(const std::string& name, const std::filesystem::path& library)
{
    std::vector<std::string> found;
    for (auto& entry : std::filesystem::directory_iterator(library)) {
        auto file = entry.path().filename().string();
        if (file.starts_with(name + " copy") || file.starts_with("." + name + " copy"))
            found.push_back(file);
    }
    return found;
}

// Clones the VM from its context menu, as a person does, and returns once the bar has begun to
// move and the copy's hidden folder is there. "Cloning Makes a Full Copy" must be answered
// "Continue" meanwhile.
inline ::testing::AssertionResult startClone(
    RunningSession& app, const std::shared_ptr<qm::VMItem>& item, const std::filesystem::path& library)
{
    auto* window = app.delegate.libraryWindow();
    if (!window)
        return ::testing::AssertionFailure() << "no library window";
    if (!triggerContextAction(*window, item, QStringLiteral("Clone")))
        return ::testing::AssertionFailure() << "no Clone in the menu";
    auto fraction = [&]() -> std::optional<double> {
        auto& entries = app.model().activity().entries();
        auto found = entries.find(item->id());
        return found == entries.end() ? std::nullopt : found->second.fraction;
    };
    if (!tarnwell::runEventsUntil([&] { return fraction() > 0.0; }, std::chrono::seconds(60)))
        return ::testing::AssertionFailure() << "the clone didn't begin";
    if (fraction().value_or(1.0) >= 0.5)
        return ::testing::AssertionFailure() << "the copy ran too fast to quit during it";
    auto during = copiesOf(item->name(), library);
    if (during.size() != 1 || !during[0].starts_with("." + item->name() + " copy.quillmoor.new-"))
        return ::testing::AssertionFailure() << "no copy under way";
    return ::testing::AssertionSuccess();
}

}
