#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Configuration/VMSupport.h"
#include "QuillmoorKit/EngineInstallation/WindowsGuestAvailability.h"
#include "QuillmoorKit/NewVM/NewVMDraft.h"
#include "QuillmoorKit/NewVM/OtherGuest.h"
#include "QuillmoorKit/NewVM/QuickLinuxSetup.h"
#include "QuillmoorKit/Provisioning/CloudImageCatalog.h"
#include "QuillmoorKit/Provisioning/LinuxAgentPayload.h"
#include "QuillmoorKit/Provisioning/LinuxCatalog.h"
#include "QuillmoorKit/Provisioning/RestoreImageCatalog.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

// The screen a new VM's display is suggested for: its visible frame in points and its scale.
struct ScreenFrame {
    double width = DisplaySettings::assumedScreenWidth;
    double height = DisplaySettings::assumedScreenHeight;
    double scale = DisplaySettings::assumedScreenScale;
};

// The state behind one open new-VM assistant: the draft, the pending choice of each installer step
// and the lists they show. Main queue only; every change that really changes something tells the
// subscribers once.
class NewVMModel {
public:
    struct MacChoice {
        enum class Kind { latest, version, file };
        Kind kind = Kind::latest;
        std::string build; // version only
        bool operator==(const MacChoice&) const = default;
    };
    struct LatestState {
        enum class Kind { loading, ready, failed };
        Kind kind = Kind::loading;
        std::optional<RestoreImage> image; // ready only
        std::string message; // failed only
        bool operator==(const LatestState&) const = default;
    };
    struct LinuxChoice {
        enum class Kind { catalog, isoFile, isoURL, cloud };
        Kind kind = Kind::catalog;
        std::string distribution; // catalog
        std::string release; // catalog
        std::string id; // cloud
        static LinuxChoice catalogRelease(std::string distribution, std::string release)
        {
            return { Kind::catalog, std::move(distribution), std::move(release), {} };
        }
        static LinuxChoice cloud(std::string id) { return { Kind::cloud, {}, {}, std::move(id) }; }
        static LinuxChoice of(Kind kind) { return { kind, {}, {}, {} }; }
        bool operator==(const LinuxChoice&) const = default;
    };

    // What the model reads from the application; tests give their own.
    struct Environment {
        LinuxCatalog catalog = LinuxCatalog::shared();
        CloudImageCatalog cloudImages = CloudImageCatalog::shared();
        std::function<WindowsGuestAvailability()> windowsAvailability;
        std::function<std::optional<ScreenFrame>()> screen;
        std::function<QuickLinuxSetup()> account = [] { return QuickLinuxSetup::forCurrentUser(); };
        std::function<std::optional<std::string>()> timeZone;
        std::function<std::optional<LinuxAgentPayload>()> agentPayload;
        std::function<std::vector<RestoreImage>()> builtInRestoreImages;
        std::function<bool(const std::string& url)> isCached;
        // The names of the VMs on the shelf, which a suggested name doesn't repeat.
        std::function<std::set<std::string>()> shelfNames;
        // The volume that holds the library, read as it is called.
        std::function<LibraryVolumeInfo()> volume;
    };

    static constexpr std::string_view appleSiliconNeeded = VMSupport::macOSNeedsAMac;

    NewVMModel(
        const NewVMRequest& request, const HostInfo& host, const LibraryVolumeInfo& volume, Environment environment);
    NewVMModel(const NewVMRequest& request, const HostInfo& host, const LibraryVolumeInfo& volume);

    // Told after every real change.
    [[nodiscard]] Subscription subscribe(std::function<void()> changed);

    const NewVMDraft& draft() const { return m_draft; }
    GuestOS highlightedGuest() const { return m_highlightedGuest; }
    const VMSpec& recommendedSpec() const { return m_recommendedSpec; }
    const MacChoice& macChoice() const { return m_macChoice; }
    const LatestState& latest() const { return m_latest; }
    const std::vector<RestoreImage>& restoreImages() const { return m_restoreImages; }
    const std::optional<std::string>& ipswFile() const { return m_ipswFile; }
    const std::optional<VMProblem>& ipswProblem() const { return m_ipswProblem; }
    const std::optional<LinuxChoice>& linuxChoice() const { return m_linuxChoice; }
    const QuickLinuxSetup& quickLinux() const { return m_quickLinux; }
    const std::optional<std::string>& isoFile() const { return m_isoFile; }
    const std::optional<std::string>& isoURL() const { return m_isoURL; }
    const OtherGuestSource& otherSource() const { return m_otherSource; }
    const LinuxCatalog& catalog() const { return m_env.catalog; }
    const CloudImageCatalog& cloudImages() const { return m_env.cloudImages; }
    const std::optional<std::string>& volumeName() const { return m_volumeName; }
    // Reads the room on the library's volume now, for a step about to show it; the draft's figure
    // and its issues follow. Nothing without the environment's `volume`.
    void measureVolume();
    bool showsWindowsSetup() const { return m_showsWindowsSetup; }
    bool loadedMacSources() const { return m_loadedMacSources; }

    // Choices: set one, then call its apply operation.
    void setHighlightedGuest(GuestOS guest);
    void setMacChoice(MacChoice choice);
    void setIPSWFile(std::optional<std::string> path);
    void setIPSWProblem(std::optional<VMProblem> problem);
    void setLinuxChoice(std::optional<LinuxChoice> choice);
    void setISOFile(std::optional<std::string> path);
    void setShowsWindowsSetup(bool shows);
    // Edits of the draft by the steps (the step, name, sizes, display, sound, icon).
    void modifyDraft(const std::function<void(NewVMDraft&)>& change);
    void setName(const std::string& name);
    void modifyQuickLinux(const std::function<void(QuickLinuxSetup&)>& change);

    bool canChoose(GuestOS guest) const;
    WindowsGuestAvailability windowsAvailability() const;
    // The display the guest gets on the main screen.
    DisplaySettings fittedDisplay() const;
    void chooseGuest(GuestOS guest);
    void loadMacSources();
    void applyMacChoice();
    void applyRestoreImage(const RestoreImage& image);
    void clearSource();
    void applyLinuxChoice();
    bool useISOAddress(std::string_view text);
    std::optional<LinuxRelease> selectedRelease(const LinuxDistribution& distribution) const;
    bool usesRecommendedSpec() const;
    void useRecommendedSpec();
    void newMACAddress();
    bool isDownloaded(const RestoreImage& image) const;

    // The Other guest's installer.
    void applyOtherSource();
    void useOtherFile(const std::string& path);
    bool useOtherLink(std::string_view text);

    // The cloud-image path.
    const CloudImage* quickLinuxImage() const;
    bool isQuickLinux() const;
    bool quickLinuxReady() const;
    // Takes a cloud image (and a recipe on it, or none) from the gallery and applies it.
    void chooseCloudImage(const std::string& imageID, std::optional<std::string> recipeID);
    // The desktop option changes the hardware the image suggests.
    void setAddDesktop(bool add);
    // The preparation step of the creation: the seed disc of a VM made from a cloud image.
    // Refuses an account nobody could log in to, whatever the sheet allowed.
    void prepareQuickLinux(const VMBundle& bundle, const VMConfig& config);
    // Creates the VM in the library; throws what creating or preparing it threw.
    std::shared_ptr<VMItem> create(AppModel& library);

    // Distributions with a release for this host's processor, in catalogue order.
    std::vector<const LinuxDistribution*> distributions() const;
    // Cloud images for this host's processor, in catalogue order.
    std::vector<const CloudImage*> galleryImages() const;
    std::vector<CloudRecipe> galleryRecipes() const;

private:
    void changed();
    template <typename T> void assign(T& field, T value)
    {
        if (field == value)
            return;
        field = std::move(value);
        changed();
    }
    DisplaySettings suggestedDisplay(GuestOS guest) const;

    Environment m_env;
    NewVMDraft m_draft;
    GuestOS m_highlightedGuest = GuestOS::linux;
    VMSpec m_recommendedSpec;
    MacChoice m_macChoice;
    LatestState m_latest;
    std::vector<RestoreImage> m_restoreImages;
    std::optional<std::string> m_ipswFile;
    std::optional<VMProblem> m_ipswProblem;
    std::optional<LinuxChoice> m_linuxChoice;
    QuickLinuxSetup m_quickLinux;
    std::optional<std::string> m_isoFile;
    std::optional<std::string> m_isoURL;
    OtherGuestSource m_otherSource;
    std::optional<std::string> m_volumeName;
    bool m_showsWindowsSetup = false;
    bool m_loadedMacSources = false;
    Observable<uint64_t> m_revision { 0 };
};

}
