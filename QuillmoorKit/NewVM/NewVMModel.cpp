/*
 * Turns the choices made in the new-VM assistant into a draft and has the library create the VM
 * from it. A setter only records a choice; the matching apply method resolves it against the
 * catalogues, files or links and writes an installer into the draft, or clears the one there when
 * nothing fits. State changes go through assign, or call changed by hand, so that subscribers hear
 * of them. For a cloud image, creation also runs prepareQuickLinux, which writes the seed disc
 * into the new bundle.
 */
#include "QuillmoorKit/NewVM/NewVMModel.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Host/UserAccount.h"
#include "QuillmoorKit/Bundles/NoRoomError.h"
#include "QuillmoorKit/Configuration/MACAddress.h"
#include "QuillmoorKit/Configuration/VMSupport.h"
#include "QuillmoorKit/Downloads/ImageCache.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/LinuxToolsDisc.h"
#include "QuillmoorKit/Provisioning/URLText.h"

#include <filesystem>

namespace qm {

namespace fs = std::filesystem;

// Members are initialised in the order the class declares them: `m_env` has to stay ahead of
// `m_quickLinux`, whose initialiser calls `m_env.account`.
NewVMModel::NewVMModel(
    const NewVMRequest& request, const HostInfo& host, const LibraryVolumeInfo& volume, Environment environment)
    : m_env(std::move(environment))
    , m_draft(host, volume.availableGigabytes())
    , m_quickLinux(m_env.account ? m_env.account() : QuickLinuxSetup())
    , m_volumeName(volume.name)
{
    // Rosetta for Linux is an Apple silicon feature: no host of ours offers it, so the flag stays off.
    m_draft.rosetta = false;
    // The taken names have to be in the draft before chooseGuest runs below, because applying an
    // installer picks a name that avoids them.
    if (m_env.shelfNames)
        m_draft.takenNames = m_env.shelfNames();
    // This is only a highlight: without a guest in the request the draft stays on its first step
    // with no guest chosen.
    m_highlightedGuest = request.guest.value_or(
        VMSupport::engine(GuestOS::macOS, host.arch, host.arch) == VMEngine::appleVirtualization ? GuestOS::macOS
                                                                                                 : GuestOS::linux);
    // Starting from the draft's own spec makes usesRecommendedSpec true before any installer is
    // applied.
    m_recommendedSpec = m_draft.spec;
    // The cloud choice must be set before chooseGuest, which picks a catalogue release for Linux
    // only when no choice exists. With no image for this processor the choice stays empty and that
    // default applies.
    if (request.quickLinux)
        if (auto images = galleryImages(); !images.empty())
            m_linuxChoice = LinuxChoice::cloud(images.front()->id);
    if (request.guest)
        chooseGuest(*request.guest);
}

NewVMModel::NewVMModel(const NewVMRequest& request, const HostInfo& host, const LibraryVolumeInfo& volume)
    : NewVMModel(request, host, volume, Environment())
{
}

// Both fields are written directly and followed by one call of changed, so a new size and a new
// name together make a single notice.
void NewVMModel::measureVolume()
{
    if (!m_env.volume)
        return;
    auto volume = m_env.volume();
    if (volume.availableGigabytes() == m_draft.freeDiskGB && volume.name == m_volumeName)
        return;
    m_draft.freeDiskGB = volume.availableGigabytes();
    m_volumeName = volume.name;
    changed();
}

Subscription NewVMModel::subscribe(std::function<void()> changed)
{
    return m_revision.subscribe([changed = std::move(changed)](auto&) { changed(); });
}

// The number means nothing in itself; counting up gives the observable a new value for each
// change.
void NewVMModel::changed()
{
    m_revision.set(m_revision.get() + 1);
}

void NewVMModel::setHighlightedGuest(GuestOS guest)
{
    assign(m_highlightedGuest, guest);
}
void NewVMModel::setMacChoice(MacChoice choice)
{
    assign(m_macChoice, std::move(choice));
}
void NewVMModel::setIPSWFile(std::optional<std::string> path)
{
    assign(m_ipswFile, std::move(path));
}
void NewVMModel::setIPSWProblem(std::optional<VMProblem> problem)
{
    assign(m_ipswProblem, std::move(problem));
}
void NewVMModel::setLinuxChoice(std::optional<LinuxChoice> choice)
{
    assign(m_linuxChoice, std::move(choice));
}
void NewVMModel::setISOFile(std::optional<std::string> path)
{
    assign(m_isoFile, std::move(path));
}
void NewVMModel::setShowsWindowsSetup(bool shows)
{
    assign(m_showsWindowsSetup, shows);
}

// The edit runs on a copy, so assign can compare old and new: several edited fields make one
// notice and an edit that changes nothing makes none. If `change` throws, the draft is untouched.
void NewVMModel::modifyDraft(const std::function<void(NewVMDraft&)>& change)
{
    auto copy = m_draft;
    change(copy);
    assign(m_draft, std::move(copy));
}

// The flag is set even if the text equals the suggestion, and from then on applySource leaves the
// name alone until another guest is selected.
void NewVMModel::setName(const std::string& name)
{
    modifyDraft([&](NewVMDraft& draft) {
        draft.spec.name = name;
        draft.nameEdited = true;
    });
}

// This doesn't reapply the Linux choice. After an edit that affects the hardware, such as the
// desktop or the recipe, applyLinuxChoice has to follow.
void NewVMModel::modifyQuickLinux(const std::function<void(QuickLinuxSetup&)>& change)
{
    auto copy = m_quickLinux;
    change(copy);
    assign(m_quickLinux, std::move(copy));
}

WindowsGuestAvailability NewVMModel::windowsAvailability() const
{
    return m_env.windowsAvailability ? m_env.windowsAvailability() : EngineStore::shared().windowsAvailability();
}

// Windows depends on the state of its engine, and anything but `unavailable` lets it be chosen.
// The other guests need the Apple virtualization engine, asked for with the host's processor in
// both places.
bool NewVMModel::canChoose(GuestOS guest) const
{
    if (guest == GuestOS::windows)
        return windowsAvailability() != WindowsGuestAvailability::unavailable;
    auto arch = m_draft.host.arch;
    return VMSupport::engine(guest, arch, arch) == VMEngine::appleVirtualization;
}

DisplaySettings NewVMModel::suggestedDisplay(GuestOS guest) const
{
    // A missing screen function and one that returns nothing both end in the assumed screen of
    // ScreenFrame.
    auto screen = (m_env.screen ? m_env.screen() : std::nullopt).value_or(ScreenFrame());
    return DisplaySettings::suggested(guest, screen.width, screen.height, screen.scale);
}

DisplaySettings NewVMModel::fittedDisplay() const
{
    return suggestedDisplay(m_draft.spec.guest);
}

void NewVMModel::chooseGuest(GuestOS guest)
{
    // Windows leaves the draft as it is: only the highlight moves and the setup is shown.
    if (guest == GuestOS::windows) {
        if (!canChoose(guest))
            return;
        setHighlightedGuest(guest);
        setShowsWindowsSetup(true);
        return;
    }
    if (!canChoose(guest))
        return;
    setHighlightedGuest(guest);
    // selectGuest comes first because it may set the display for the draft's assumed screen; the
    // next line replaces that with the display for the real one.
    modifyDraft([&](NewVMDraft& draft) {
        draft.selectGuest(guest);
        draft.display = suggestedDisplay(guest);
    });
    // For macOS this stays the recommendation, since applyMacChoice sets none. The Linux and Other
    // branches can replace it once their installer is applied.
    assign(m_recommendedSpec, m_draft.spec);
    switch (guest) {
    case GuestOS::macOS:
        loadMacSources();
        applyMacChoice();
        break;
    case GuestOS::linux:
        // The default is the first distribution with a release for this processor, in its default
        // release. An earlier choice is kept, and if nothing is found applyLinuxChoice clears the
        // source.
        if (!m_linuxChoice) {
            auto list = distributions();
            if (!list.empty())
                if (auto release = list.front()->defaultRelease(m_draft.host.arch))
                    setLinuxChoice(LinuxChoice::catalogRelease(list.front()->id, release->version));
        }
        applyLinuxChoice();
        break;
    case GuestOS::other:
        applyOtherSource();
        break;
    // Windows has already returned above; the case only completes the switch.
    case GuestOS::windows:
        break;
    }
}

void NewVMModel::loadMacSources()
{
    if (m_loadedMacSources)
        return;
    // The flag is set before loading, so a catalogue that fails to load is not tried again by this
    // model and the list stays empty.
    assign(m_loadedMacSources, true);
    std::vector<RestoreImage> builtIn;
    if (m_env.builtInRestoreImages)
        builtIn = m_env.builtInRestoreImages();
    else
        try {
            builtIn = RestoreImageCatalog::loadBundled().images;
        } catch (const std::exception&) {
        }
    assign(m_restoreImages, RestoreImageCatalog::merged({}, builtIn));
    // No host of ours runs macOS guests, so Apple's feed is never asked: the newest image would
    // only be shown as one that can't be used.
    assign(m_latest, LatestState { LatestState::Kind::failed, std::nullopt, std::string(appleSiliconNeeded) });
}

// Every path ends in an applied source or a cleared one, so no installer from an earlier choice
// stays behind.
void NewVMModel::applyMacChoice()
{
    switch (m_macChoice.kind) {
    case MacChoice::Kind::latest:
        // loadMacSources sets the state to failed, so after it this choice clears the source.
        if (m_latest.kind == LatestState::Kind::ready && m_latest.image)
            return applyRestoreImage(*m_latest.image);
        return clearSource();
    case MacChoice::Kind::version:
        for (const auto& image : m_restoreImages)
            if (image.build == m_macChoice.build) {
                // Only `needsNewerHost` rules an image out here; the other results go on to be
                // applied.
                if (compatibility(image, m_draft.host.osVersion) == RestoreImageCompatibility::needsNewerHost)
                    return clearSource();
                return applyRestoreImage(image);
            }
        return clearSource();
    case MacChoice::Kind::file: {
        // A recorded problem blocks the file, so the path and its problem both have to be set
        // before this method is called.
        if (!m_ipswFile || m_ipswProblem)
            return clearSource();
        InstallSource source;
        source.kind = InstallSource::Kind::macOSRestoreImage;
        source.title = fs::path(*m_ipswFile).stem().string();
        source.localPath = *m_ipswFile;
        // No hardware is passed, so the draft keeps the sizes it has.
        modifyDraft([&](NewVMDraft& draft) { draft.applySource(source, "macOS", std::nullopt, std::nullopt); });
        return;
    }
    }
}

void NewVMModel::applyRestoreImage(const RestoreImage& image)
{
    InstallSource source;
    source.kind = InstallSource::Kind::macOSRestoreImage;
    source.title = image.title();
    source.remoteURL = image.url;
    source.expectedSizeBytes = image.sizeBytes;
    // The image's title serves both as the installer's title and as the suggested VM name.
    modifyDraft(
        [&](NewVMDraft& draft) { draft.applySource(source, source.title, std::nullopt, image.version.description()); });
}

void NewVMModel::clearSource()
{
    modifyDraft([](NewVMDraft& draft) { draft.clearSource(); });
}

// Resolves the current choice into an installer, a suggested name and hardware. A choice that
// can't be resolved, such as an unknown id or a missing file, clears the source and returns early,
// leaving the recommended sizes as they were.
void NewVMModel::applyLinuxChoice()
{
    auto arch = m_draft.host.arch;
    if (!m_linuxChoice) {
        clearSource();
    } else {
        switch (m_linuxChoice->kind) {
        case LinuxChoice::Kind::catalog: {
            const auto* distribution = m_env.catalog.distribution(m_linuxChoice->distribution);
            if (!distribution)
                return clearSource();
            // selectedRelease falls back to the first release, so a version no longer listed still
            // resolves. The draft therefore records the version of the release found, not the one
            // asked for.
            auto release = selectedRelease(*distribution);
            if (!release)
                return clearSource();
            modifyDraft([&](NewVMDraft& draft) {
                draft.applySource(distribution->installSource(*release), distribution->title(*release),
                    distribution->recommendedSpec(arch), release->version);
            });
            break;
        }
        case LinuxChoice::Kind::cloud: {
            const auto* image = m_env.cloudImages.image(m_linuxChoice->id, arch);
            if (!image)
                return clearSource();
            VMSpec hardware = image->hardwareSuggestion(arch, m_quickLinux.addDesktop);
            // The recipe id may belong to an image chosen earlier; a recipe counts only if it
            // names this image.
            if (m_quickLinux.recipeID)
                if (const auto* recipe = m_env.cloudImages.recipe(*m_quickLinux.recipeID);
                    recipe && recipe->imageID == image->id) {
                    auto raised = recipe->hardwareSuggestion(*image, arch);
                    // A recipe can raise a size but never lower it: an image asking for 2 CPUs,
                    // 4096 MB and 20 GB with a recipe asking for 4, 2048 and 40 gives 4, 4096 and
                    // 40. applySource then fits the result to the host.
                    hardware.cpuCount = std::max(hardware.cpuCount, raised.cpuCount);
                    hardware.memoryMB = std::max(hardware.memoryMB, raised.memoryMB);
                    hardware.diskGB = std::max(hardware.diskGB, raised.diskGB);
                }
            modifyDraft([&](NewVMDraft& draft) {
                draft.applySource(image->installSource(), image->title(), hardware, image->version);
            });
            break;
        }
        case LinuxChoice::Kind::isoFile: {
            if (!m_isoFile)
                return clearSource();
            InstallSource source;
            source.kind = InstallSource::Kind::linuxISO;
            source.title = fs::path(*m_isoFile).filename().string();
            source.localPath = *m_isoFile;
            modifyDraft([&](NewVMDraft& draft) {
                // The Linux defaults are passed explicitly; without them the sizes of a previously
                // applied image or distribution would remain.
                draft.applySource(source, "Linux", VMSpec::defaults(GuestOS::linux, arch), std::nullopt);
            });
            break;
        }
        case LinuxChoice::Kind::isoURL: {
            if (!m_isoURL)
                return clearSource();
            InstallSource source;
            source.kind = InstallSource::Kind::linuxISO;
            source.title = URLText::lastPathComponent(*m_isoURL);
            source.remoteURL = *m_isoURL;
            modifyDraft([&](NewVMDraft& draft) {
                draft.applySource(source, "Linux", VMSpec::defaults(GuestOS::linux, arch), std::nullopt);
            });
            break;
        }
        }
    }
    // The sizes are read back from the draft, so the recommendation is what was fitted to the host
    // and not the raw suggestion.
    assign(m_recommendedSpec, m_draft.spec);
}

// A refused address returns false before anything changes, so the earlier choice and installer
// stand. An accepted one is stored and selected first, because applyLinuxChoice reads both.
bool NewVMModel::useISOAddress(std::string_view text)
{
    auto link = acceptedHTTPSLink(text, false);
    if (!link)
        return false;
    // The value is wrapped in an optional because assign deduces one type from both arguments.
    assign(m_isoURL, std::optional<std::string>(*link));
    setLinuxChoice(LinuxChoice::of(LinuxChoice::Kind::isoURL));
    applyLinuxChoice();
    return true;
}

// The chosen version counts only when the current choice is for this very distribution; for any
// other the first release is returned. The result is a copy, as the list is local.
std::optional<LinuxRelease> NewVMModel::selectedRelease(const LinuxDistribution& distribution) const
{
    auto releases = distribution.releasesFor(m_draft.host.arch);
    if (releases.empty())
        return std::nullopt;
    if (m_linuxChoice && m_linuxChoice->kind == LinuxChoice::Kind::catalog
        && m_linuxChoice->distribution == distribution.id)
        for (const auto& release : releases)
            if (release.version == m_linuxChoice->release)
                return release;
    return releases.front();
}

// Only the three sizes are compared, so a new name or display doesn't make the spec differ from
// the recommendation.
bool NewVMModel::usesRecommendedSpec() const
{
    const auto& spec = m_draft.spec;
    return spec.cpuCount == m_recommendedSpec.cpuCount && spec.memoryMB == m_recommendedSpec.memoryMB
        && spec.diskGB == m_recommendedSpec.diskGB;
}

void NewVMModel::useRecommendedSpec()
{
    modifyDraft([&](NewVMDraft& draft) {
        draft.spec.cpuCount = m_recommendedSpec.cpuCount;
        draft.spec.memoryMB = m_recommendedSpec.memoryMB;
        draft.spec.diskGB = m_recommendedSpec.diskGB;
    });
}

void NewVMModel::newMACAddress()
{
    modifyDraft([](NewVMDraft& draft) { draft.macAddress = MACAddress::random().description(); });
}

bool NewVMModel::isDownloaded(const RestoreImage& image) const
{
    if (m_env.isCached)
        return m_env.isCached(image.url);
    return ImageCache::standard().cachedFile(image.url).has_value();
}

// Both the link and the file may be stored at once; `choice` decides which is used. If the chosen
// one is empty, the source is cleared even when the other is set.
void NewVMModel::applyOtherSource()
{
    std::optional<InstallSource> source;
    if (m_otherSource.choice == OtherGuestSource::Choice::url && m_otherSource.url) {
        source = InstallSource();
        source->title = URLText::lastPathComponent(*m_otherSource.url);
        source->remoteURL = *m_otherSource.url;
    } else if (m_otherSource.choice == OtherGuestSource::Choice::file && m_otherSource.file) {
        source = InstallSource();
        source->title = fs::path(*m_otherSource.file).filename().string();
        source->localPath = *m_otherSource.file;
    }
    if (!source) {
        clearSource();
    } else {
        // Other guests use the same installer kind as a Linux ISO; what tells them apart is the
        // guest in the draft.
        source->kind = InstallSource::Kind::linuxISO;
        auto fileName = m_otherSource.fileName();
        auto name = fileName ? OtherGuest::vmName(*fileName) : std::string("Other");
        modifyDraft([&](NewVMDraft& draft) {
            draft.applySource(*source, name, VMSpec::defaults(GuestOS::other, draft.host.arch), std::nullopt);
        });
    }
    assign(m_recommendedSpec, m_draft.spec);
}

void NewVMModel::useOtherFile(const std::string& path)
{
    // Path and choice change together on a copy, so subscribers never see the new file with the
    // old choice. The stored link is kept for a later switch back.
    auto source = m_otherSource;
    source.file = path;
    source.choice = OtherGuestSource::Choice::file;
    assign(m_otherSource, std::move(source));
    applyOtherSource();
}

// As with useISOAddress, a refused link changes nothing.
bool NewVMModel::useOtherLink(std::string_view text)
{
    auto link = acceptedHTTPSLink(text, true);
    if (!link)
        return false;
    auto source = m_otherSource;
    source.url = *link;
    source.choice = OtherGuestSource::Choice::url;
    assign(m_otherSource, std::move(source));
    applyOtherSource();
    return true;
}

// The result is null for every other kind of choice, and also when the catalogue has no image with
// this id for the host's processor.
const CloudImage* NewVMModel::quickLinuxImage() const
{
    if (!m_linuxChoice || m_linuxChoice->kind != LinuxChoice::Kind::cloud)
        return nullptr;
    return m_env.cloudImages.image(m_linuxChoice->id, m_draft.host.arch);
}

bool NewVMModel::isQuickLinux() const
{
    return quickLinuxImage() != nullptr;
}

bool NewVMModel::quickLinuxReady() const
{
    // Account problems hold things back only for a cloud image on the configure step. Everywhere
    // else this is true, so it doesn't replace the draft's isStepComplete.
    return !(isQuickLinux() && m_draft.step == NewVMDraft::Step::configure && !m_quickLinux.problems().empty());
}

void NewVMModel::chooseCloudImage(const std::string& imageID, std::optional<std::string> recipeID)
{
    // The recipe is set before applying because it affects the hardware; passing none removes the
    // recipe of an earlier image.
    modifyQuickLinux([&](QuickLinuxSetup& setup) { setup.recipeID = std::move(recipeID); });
    setLinuxChoice(LinuxChoice::cloud(imageID));
    applyLinuxChoice();
}

void NewVMModel::setAddDesktop(bool add)
{
    modifyQuickLinux([&](QuickLinuxSetup& setup) { setup.addDesktop = add; });
    // With another kind of installer the option is only remembered. For a cloud image the
    // installer is applied again, which also replaces sizes set by hand.
    if (isQuickLinux())
        applyLinuxChoice();
}

void NewVMModel::prepareQuickLinux(const VMBundle& bundle, const VMConfig& config)
{
    const auto* image = quickLinuxImage();
    if (!image)
        return;
    // Checked here again: the seed's user and groups reach the guest's shell and sudoers.
    if (auto problems = m_quickLinux.problems(); !problems.empty())
        throw SeedSettingsError(problems);
    // The hash is taken only after the account has passed, so a refusal above leaves the setup as
    // it was. The call works on `m_quickLinux` directly, past assign, so subscribers are told by
    // hand.
    auto passwordHash = m_quickLinux.takePasswordHash();
    changed();
    auto settings = CloudInitSettings::make(*image, config.id, config.spec.name, m_quickLinux.username,
        UserAccount::fullName(), passwordHash, m_quickLinux.authorisedKeys(),
        m_env.timeZone ? m_env.timeZone() : UserAccount::timeZoneIdentifier(), m_quickLinux.addDesktop, config.rosetta);
    // The seed has to name the address in the VM's own configuration, so it is taken from `config`
    // and not from the draft.
    settings.macAddress = config.network.macAddress;
    // This is the same test as in applyLinuxChoice: a recipe that didn't count for the hardware
    // doesn't reach the seed either.
    if (m_quickLinux.recipeID)
        if (const auto* recipe = m_env.cloudImages.recipe(*m_quickLinux.recipeID);
            recipe && recipe->imageID == image->id)
            CloudRecipes::apply(*recipe, settings);
    settings.linuxAgent = m_env.agentPayload ? m_env.agentPayload() : appLinuxAgentPayload();
    // The second check covers the finished settings, including what the recipe and the agent
    // added, and comes before a disc is built or written.
    if (auto problems = settings.problems(); !problems.empty())
        throw SeedSettingsError(problems);
    auto disc = CloudInitSeed::makeISO(settings, std::chrono::system_clock::now());
    NoRoomError::writeAtomically(CloudInitSeed::discURL(bundle.url()), disc);
}

std::shared_ptr<VMItem> NewVMModel::create(AppModel& library)
{
    // Without a guest or a source makeConfig returns nothing, and that empty value is handed on to
    // createVM. The callback holds `this`, so the model must live until createVM is done with it.
    return library.createVM(m_draft.makeConfig(std::chrono::system_clock::now()),
        [this](const VMBundle& bundle, const VMConfig& config) { prepareQuickLinux(bundle, config); });
}

// The pointers lead into the model's own copy of the catalogue and must not outlive the model.
std::vector<const LinuxDistribution*> NewVMModel::distributions() const
{
    std::vector<const LinuxDistribution*> list;
    for (const auto& distribution : m_env.catalog.distributions)
        if (!distribution.releasesFor(m_draft.host.arch).empty())
            list.push_back(&distribution);
    return list;
}

// These too point into the model's catalogue. The constructor takes the first entry as the quick
// Linux default, so the order matters.
std::vector<const CloudImage*> NewVMModel::galleryImages() const
{
    std::vector<const CloudImage*> list;
    for (const auto& image : m_env.cloudImages.images)
        if (image.arch == m_draft.host.arch)
            list.push_back(&image);
    return list;
}

std::vector<CloudRecipe> NewVMModel::galleryRecipes() const
{
    return m_env.cloudImages.availableRecipes(m_draft.host.arch);
}

}
