/*
 * Builds VM packages on disk and keeps their two descriptions, the engine's machine settings and
 * the application's config, in step. A new package is put together in a hidden folder beside its
 * destination and renamed into place as the last step, so a failure leaves no half-made package
 * there. Disk work goes to the engine's image tool, which is verified before each run and whose
 * error output becomes the exception's message. Later calls work on an existing package: they
 * resize its disk, drop its install discs, or write a config for one that has only machine
 * settings. At launch the config's values are laid over the saved settings.
 */
#include "QuillmoorKit/Engine/QEMUVMFactory.h"

#include "Platform/Core/ArgumentVector.h"
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/DiskImages/QCOW2Header.h"
#include "QuillmoorKit/Engine/QEMUCommandBuilder.h"
#include "QuillmoorKit/Engine/QEMUEngineError.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineCodeVerifier.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"
#include "QuillmoorKit/Provisioning/ISO9660Writer.h"
#include "QuillmoorKit/Provisioning/UnicodeText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qm::QEMUVMFactory {

namespace {

    namespace fs = std::filesystem;

    // Shown when the tool fails without writing anything to its error output.
    constexpr const char* emptyToolOutputText = "The disk couldn't be created.";
    // More error output than any tool's message; the rest is read and dropped.
    constexpr size_t maxToolOutput = 64 * 1024;

    fs::path file(const fs::path& folder, std::string_view name)
    {
        return folder / std::string(name);
    }

    std::string trimmed(std::string_view text)
    {
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
        while (!text.empty() && blank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && blank(text.back()))
            text.remove_suffix(1);
        return std::string(text);
    }

    // A path that can't be examined counts as absent, and so does a link whose target is gone.
    bool pathExists(const fs::path& path)
    {
        std::error_code error;
        return fs::exists(path, error);
    }

    // A missing file is an error here, so callers check with `pathExists` first.
    void removeFile(const fs::path& path)
    {
        if (::unlink(path.c_str()) != 0)
            throw FileError("unlink", path, errno);
    }

    void removeIgnoringFailure(const fs::path& path)
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    // Folders that already exist are no error, so this can be called again on the same path.
    void makeFolders(const fs::path& folder)
    {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            throw FileError("mkdir", folder, error.value());
    }

    // Engine programs run only once the registered verifier has accepted them.
    void verifyImageTool(const fs::path& engineRoot)
    {
        auto registration = QEMUEngineVerification::registered();
        // Without a verifier the tool is refused, not run unchecked.
        if (!registration || !registration->verifier)
            throw QEMUEngineVerificationError::noVerifier();
        auto tool = QEMUEngineInstallation { engineRoot, {} }.imageTool();
        registration->verifier->verifyCode(
            tool, registration->team ? *registration->team : QEMUEngineVerification::defaultTeamIdentifier());
    }

    // Only paths that stay inside the package once "." and ".." are resolved.
    std::optional<fs::path> insidePackage(const fs::path& folder, const std::string& relative)
    {
        auto normal = fs::path(relative).lexically_normal();
        // "media/../a.iso" becomes "a.iso" and passes; "media/../../a.iso" becomes "../a.iso" and
        // is refused, as is an absolute path.
        if (normal.empty() || normal.is_absolute() || *normal.begin() == "..")
            return std::nullopt;
        return folder / normal;
    }

    Date creationDate(const fs::path& path)
    {
        struct statx info { };
        // Not every file system records a creation time. The mask tells whether this one filled it
        // in; if not, the current time stands in.
        if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME))
            return Date(std::chrono::seconds(info.stx_btime.tv_sec));
        return wholeSeconds(std::chrono::system_clock::now());
    }

    // Frees the spawn actions on every way out of `runTool`, exceptions included. Copying is off
    // because two owners would destroy the same actions twice.
    class SpawnActions {
    public:
        SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
        ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
        SpawnActions(const SpawnActions&) = delete;
        SpawnActions& operator=(const SpawnActions&) = delete;
        posix_spawn_file_actions_t* get() { return &m_actions; }

    private:
        posix_spawn_file_actions_t m_actions;
    };

}

// The message falls back to the fixed text, while `m_output` keeps what the tool really wrote,
// even if that is empty. The base class is built first, so it reads `output` before the move
// empties it.
FactoryError::FactoryError(FactoryErrorKind kind, std::string output)
    : KindedError(kind, output.empty() ? std::string(emptyToolOutputText) : output)
    , m_output(std::move(output))
{
}

FactoryError FactoryError::toolFailed(std::string output)
{
    return FactoryError(FactoryErrorKind::toolFailed, std::move(output));
}

// Returns the settings as saved in the package, including what `prepare` changed. The destination
// must not exist yet. Parent folders made on the way stay even if creation fails.
QEMUMachineConfig create(const fs::path& destination, const QEMUMachineConfig& settings, int64_t diskGB,
    const QEMUGuestOptions& options, const fs::path& engineRoot, const Preparation& prepare)
{
    auto target = VMBundle::standardized(destination);
    auto parent = target.parent_path();
    makeFolders(parent);
    // A sibling of the target lies in the same parent folder, so the final step can be a rename
    // and not a copy. The random part keeps two creations of the same name apart.
    auto staging = parent / ("." + target.filename().string() + ".creating-" + UUID::random().text());
    // Unlike `makeFolders`, this fails if the folder exists, so the cleanup below only ever
    // deletes a folder made by this call.
    if (::mkdir(staging.c_str(), 0755) != 0)
        throw FileError("mkdir", staging, errno);
    try {
        auto saved = settings;
        // Runs before the disk step so that files it puts in the staging folder are found there
        // and its changes to the settings are the ones saved.
        if (prepare)
            prepare(staging, saved);
        createDisk(staging, saved, diskGB, engineRoot);
        auto config
            = engineVMConfig(saved, diskGB, options, UUID::random(), wholeSeconds(std::chrono::system_clock::now()));
        writeConfig(staging, config);
        // A plain rename would quietly replace an empty folder that appeared meanwhile.
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            throw FileError("rename", target, errno);
        return saved;
    } catch (...) {
        removeIgnoringFailure(staging);
        throw;
    }
}

// Makes only what is absent: an existing disk or firmware store is kept. The settings are written
// last, once both are in place.
void createDisk(const fs::path& folder, const QEMUMachineConfig& settings, int64_t diskGB, const fs::path& engineRoot)
{
    makeFolders(folder);
    auto disk = file(folder, QEMUBundleFile::disk);
    if (!pathExists(disk)) {
        // Verified right before use, and only when a disk has to be made.
        verifyImageTool(engineRoot);
        runTool(QEMUCommandBuilder::diskCreatePlan(engineRoot, disk, diskGB));
    }
    prepareNVRAM(folder, settings.arch, engineRoot);
    settings.save(folder);
}

// An existing store is left alone, because it holds what the guest's firmware has saved; a fresh
// copy would reset that.
void prepareNVRAM(const fs::path& folder, CPUArch arch, const fs::path& engineRoot)
{
    auto nvram = file(folder, QEMUBundleFile::nvram);
    if (pathExists(nvram))
        return;
    // Only the variables are copied into the package, since each VM changes its own.
    auto [code, variables] = QEMUEngineInstallation::firmwareURLs(QEMUEngineInstallation { engineRoot, {} }, arch);
    (void)code;
    // Copied beside it first, so that a failed copy never leaves a cut-off store that a later
    // start would take for a good one.
    auto partial = folder / ("." + std::string(QEMUBundleFile::nvram) + "." + UUID::random().text() + ".tmp");
    std::error_code error;
    fs::copy_file(variables, partial, error);
    // The rename within one folder puts the complete store in place in one step. It reports into
    // the same `error`, so a failed copy and a failed rename share the cleanup below.
    if (!error)
        fs::rename(partial, nvram, error);
    if (error) {
        removeIgnoringFailure(partial);
        throw FileError("copyfile", variables, error.value());
    }
}

// Works only on an existing disk; a missing one is an error, never a reason to create it. Both
// checks come before the tool starts, so a refused disk or tool leaves the image untouched.
void resizeDisk(const fs::path& folder, int64_t sizeGB, const fs::path& engineRoot)
{
    auto disk = file(folder, QEMUBundleFile::disk);
    if (!pathExists(disk))
        throw QEMUEngineError::diskMissing();
    // The tool would resize an external data file wherever the header says it is.
    QCOW2Header::requireSelfContained(disk, DiskImageFormat::qcow2);
    verifyImageTool(engineRoot);
    runTool(QEMUCommandBuilder::diskResizePlan(engineRoot, disk, sizeGB));
}

// Blocks until the tool ends. Only exit status 0 is success; everything else throws with the
// tool's error output, or with the system's error text if it couldn't be started.
void runTool(const QEMULaunchPlan& plan)
{
    int pipeFDs[2];
    // Close-on-exec keeps the pipe's own descriptors out of the tool. The copy made as descriptor
    // 2 loses that flag, so the tool's error output still arrives.
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0)
        throw FactoryError::toolFailed(std::strerror(errno));
    FileDescriptor readEnd(pipeFDs[0]);
    FileDescriptor writeEnd(pipeFDs[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2);

    ArgumentVector argv(plan.commandLine());
    pid_t pid = 0;
    // `posix_spawn` returns the error number and doesn't report it through `errno`, hence the
    // separate variable.
    int spawned = ::posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    // The read loop ends only when every write end is closed. Were this one left open, it would
    // wait forever after the tool exits.
    writeEnd.reset();
    if (spawned != 0)
        throw FactoryError::toolFailed(std::strerror(spawned));

    std::string output;
    char buffer[4096];
    // The pipe is emptied before waiting for the exit. The other way round, a tool with more
    // output than the pipe holds would block on writing while this process waits for it.
    for (;;) {
        ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // With 65000 bytes kept and 4096 just read, only 536 more are added, which makes exactly
        // 65536.
        if (output.size() < maxToolOutput)
            output.append(buffer, std::min<size_t>(size_t(count), maxToolOutput - output.size()));
    }
    int status = 0;
    // A signal may interrupt the wait, which is then repeated. On any other error the outcome is
    // unknown, and -1 makes it count as a failure.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    // The cut at the size limit can fall inside a multi-byte character, so the text is repaired
    // before it becomes a message.
    throw FactoryError::toolFailed(trimmed(UnicodeText::repairedUTF8(output)));
}

std::string makeUnattendDisc(const WindowsUnattend& unattend, const fs::path& folder)
{
    // The answer file holds the account's password in plain text. It is put together in memory
    // and only ever written inside the disc, which is private to its owner from its first byte.
    auto disc = file(folder, QEMUBundleFile::unattendDisc);
    std::error_code ignored;
    // The old disc goes first, so if making the new one fails, no disc with earlier answers is
    // left to be used.
    fs::remove(disc, ignored);
    auto image = ISO9660Writer::makeImage("UNATTEND", { { "autounattend.xml", WindowsUnattend::xml(unattend) } },
        wholeSeconds(std::chrono::system_clock::now()));
    FileIO::writeAtomically(disc, image, 0600);
    // A name relative to the package, the form `launchConfig` resolves against the bundle folder,
    // so it stays valid when the package is moved.
    return std::string(QEMUBundleFile::unattendDisc);
}

void writeConfig(const fs::path& folder, const VMConfig& config)
{
    VMBundle bundle(folder);
    config.write(bundle.config());
    makeFolders(bundle.snapshots());
}

// Builds the config in memory only; `writeConfig` puts it on disk.
VMConfig engineVMConfig(
    const QEMUMachineConfig& settings, int64_t diskGB, const QEMUGuestOptions& options, const UUID& id, Date createdAt)
{
    VMSpec spec { settings.name, settings.guest, settings.arch, settings.cpuCount, settings.memoryMB, diskGB };
    auto display = DisplaySettings::suggested(settings.guest, 1512, 982, 2);
    // A replacement address goes into the config and not back into `settings`. `launchConfig`
    // prefers the config's address, so the VM keeps the same one from launch to launch.
    std::string mac = QEMUMachineConfig::isValidMACAddress(settings.macAddress) ? settings.macAddress
                                                                                : MACAddress::random().description();
    VMConfig config(id, spec, display, NetworkSettings { mac }, SoundSettings { true, false }, {}, true, false, {}, {},
        createdAt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, VMAppearance {},
        SnapshotPolicy { false, 3 });
    config.schemaVersion = 2;
    VMRunEngines::store(VMRunEngine::qemu, config);
    // `launchConfig` reads these options back from the config at each start.
    options.store(config);
    return config;
}

// Gives a package that has machine settings but no config a new config with a new identifier.
// Nothing is returned when a config already exists, when the settings can't be loaded or when
// writing fails; none of these throws.
std::optional<VMConfig> adoptBundle(const fs::path& folder)
{
    VMBundle bundle(folder);
    if (pathExists(bundle.config()))
        return std::nullopt;
    QEMUMachineConfig settings;
    try {
        settings = QEMUMachineConfig::load(bundle.url());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto created = creationDate(file(bundle.url(), QEMUBundleFile::settings));
    // The machine settings carry no disk size, so the default for this guest and architecture is
    // entered. The disk itself isn't measured.
    auto diskGB = VMSpec::defaults(settings.guest, settings.arch).diskGB;
    QEMUGuestOptions options;
    // A drivers disc in the settings is taken as the sign that the guest gets the virtio card.
    options.networkCard = settings.driversMedia ? QEMUNetworkCard::virtio : QEMUNetworkCard::automatic;
    options.guestDriversInstalled = settings.guestDriversInstalled;
    auto config = engineVMConfig(settings, diskGB, options, UUID::random(), created);
    // Falls back to the folder's name without its extension: "Office.vm" gives "Office".
    if (settings.name.empty())
        config.setName(bundle.url().stem().string());
    try {
        writeConfig(bundle.url(), config);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return config;
}

// Fills in settings for an x86_64 Linux guest without touching the disk. Each call draws a new MAC
// address, so two results differ even for equal arguments. With no `installMedia` the machine
// simply has no install disc.
QEMUMachineConfig linuxMachineConfig(
    const std::string& name, const std::optional<std::string>& installMedia, int64_t cpuCount, int64_t memoryMB)
{
    QEMUMachineConfig settings;
    settings.schemaVersion = 1;
    settings.guest = GuestOS::linux;
    settings.arch = CPUArch::x86_64;
    settings.name = name;
    settings.cpuCount = cpuCount;
    settings.memoryMB = memoryMB;
    settings.macAddress = QEMUMachineConfig::randomMACAddress();
    settings.installMedia = installMedia;
    settings.driversMedia = std::nullopt;
    settings.unattendMedia = std::nullopt;
    settings.wantsTPM = false;
    settings.portForwards = {};
    settings.display = QEMUDisplayModel::automatic;
    settings.networkCard = QEMUNetworkCard::automatic;
    settings.audio = QEMUAudioMode::output;
    settings.guestAgent = true;
    settings.guestDriversInstalled = false;
    settings.bootInstallerFirst = std::nullopt;
    return settings;
}

// Files are deleted before the settings are saved. If a deletion throws, the saved settings still
// name the discs and the call can be repeated. The drivers disc stays attached.
QEMUMachineConfig ejectInstallMedia(const fs::path& folder)
{
    auto settings = QEMUMachineConfig::load(folder);
    // An absolute path names a file outside the package's care: the settings forget it, but the
    // file stays.
    if (settings.unattendMedia && !settings.unattendMedia->starts_with("/")) {
        // QEMU.json may come from anywhere: a path leading out of the package is never deleted.
        if (auto path = insidePackage(folder, *settings.unattendMedia); path && pathExists(*path))
            removeFile(*path);
    }
    // Looked for under its standard name even if the settings don't mention it, because it
    // contains the account's password. The fresh check also covers the case where the step above
    // has just deleted this same file.
    if (auto disc = file(folder, QEMUBundleFile::unattendDisc); pathExists(disc))
        removeFile(disc);
    settings.installMedia = std::nullopt;
    settings.unattendMedia = std::nullopt;
    settings.bootInstallerFirst = std::nullopt;
    settings.save(folder);
    return settings;
}

// Computes the settings for one start and saves nothing. What isn't overwritten below, such as
// guest, architecture, display and audio, comes from `saved`.
QEMUMachineConfig launchConfig(const QEMUMachineConfig& saved, const VMConfig& config, const fs::path& bundle,
    const std::function<bool(const fs::path&)>& fileExists)
{
    auto merged = saved;
    merged.name = config.spec.name;
    merged.cpuCount = config.spec.cpuCount;
    merged.memoryMB = config.spec.memoryMB;
    // An invalid address in the config leaves the saved one in force. A valid one is put in lower
    // case, so "0A" becomes "0a".
    if (QEMUMachineConfig::isValidMACAddress(config.network.macAddress)) {
        merged.macAddress = config.network.macAddress;
        std::transform(merged.macAddress.begin(), merged.macAddress.end(), merged.macAddress.begin(),
            [](unsigned char c) { return char(std::tolower(c)); });
    }
    auto keepExisting = [&](std::optional<std::string>& media) {
        if (!media)
            return;
        // A disc that has been moved or deleted is left out of this start. Relative paths are
        // looked up in the bundle, absolute ones as they are.
        if (media->empty() || !fileExists(media->starts_with("/") ? fs::path(*media) : bundle / *media))
            media = std::nullopt;
    };
    keepExisting(merged.installMedia);
    keepExisting(merged.driversMedia);
    keepExisting(merged.unattendMedia);
    auto options = QEMUGuestOptions::forConfig(config);
    // The config's list replaces the saved one entirely, so a rule removed there doesn't come
    // back. Rules that `validRules` leaves out are skipped, and whatever isn't UDP is forwarded as
    // TCP.
    merged.portForwards.clear();
    for (const auto& rule : QEMUPortForwardRule::validRules(options.portForwards))
        merged.portForwards.push_back({ rule.hostPort, rule.guestPort,
            rule.transport == QEMUPortForwardRule::TransportProtocol::udp ? QEMUPortTransport::udp
                                                                          : QEMUPortTransport::tcp });
    merged.networkCard = options.networkCard;
    // Either side is enough: with false saved and true in the config the result is true, so a
    // config that doesn't know of the drivers can't undo what was saved.
    merged.guestDriversInstalled = saved.guestDriversInstalled || options.guestDriversInstalled;
    return merged;
}

}
