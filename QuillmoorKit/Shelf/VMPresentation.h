#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Downloads/InstallPhase.h"
#include "QuillmoorKit/Downloads/InstallerSession.h"
#include "QuillmoorKit/Rules/VMAction.h"
#include "QuillmoorKit/Rules/VMState.h"
#include "QuillmoorKit/Rules/VMStatus.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

struct LinuxDistribution;
struct VMConfig;
class SharedVMConfig;

// The badge of a guest system: a symbol, or a Linux distribution's monogram, in white on a tint.
struct OSGlyphFace {
    enum class Tint { neutral, gray, rgb };
    Tint tint = Tint::neutral;
    // The colour when `tint` is rgb.
    uint32_t rgb = 0;
    // The symbol, or empty when the monogram shows.
    std::string symbol = "terminal";
    std::string monogram;
    // Glyph size as a share of the badge's side.
    double scale = 0.5;

    bool operator==(const OSGlyphFace&) const = default;

    // A distribution whose tint isn't a "#" colour keeps the neutral tint.
    static OSGlyphFace make(GuestOS guest, const LinuxDistribution* distribution = nullptr);
    // The configuration's guest with its distribution from the application's catalogue; Linux's
    // plain badge when the configuration couldn't be read.
    static OSGlyphFace of(const VMConfig* config);
    static OSGlyphFace of(const std::optional<VMConfig>& config);
    static OSGlyphFace of(const SharedVMConfig& config);
    static OSGlyphFace of(const VMConfig& config) { return of(&config); }
    static OSGlyphFace of(std::nullopt_t) { return of(static_cast<const VMConfig*>(nullptr)); }
};

// What the shelf, the preview and the inspector need to know about one VM to show it. Read once
// from the model (`ShelfFacts`), so every view decides from the same values.
struct VMFacts {
    std::string name;
    // Config.json was read; when not, `summary` holds the reason.
    bool readable = true;
    bool installed = true;
    VMState state = VMState::stopped;
    bool hasSavedState = false;
    std::optional<Date> savedStateDate;
    bool hasThumbnail = false;
    std::optional<InstallPhase> phase;
    // The pending install recorded an error.
    bool installError = false;
    bool downloadPaused = false;
    InstallerSession::Stage stage = InstallerSession::Stage::none;
    GuestOS guest = GuestOS::linux;
    OSGlyphFace glyph;
    bool isTemplate = false;
    bool busy = false;
    std::string summary;
};

// The picture over a VM's screen.
enum class ScreenOverlay { none, glyph, failed, downloadPaused, progress, unreadable };

// How the shelf, the preview and the inspector show one VM.
struct VMPresentation {
    // The state pill: nothing when absent.
    std::optional<std::string> pillLabel;
    VMStatus::Tone pillTone = VMStatus::Tone::none;
    ScreenOverlay overlay = ScreenOverlay::none;
    // The ring's progress when `overlay` is progress; none spins.
    std::optional<double> progress;
    // Stopped VMs show their last picture faded.
    double thumbnailOpacity = 1;
    double thumbnailSaturation = 1;
    std::string statusLine;
    // The tile's hover button: "Resume Download" wins over the primary action.
    bool offersResumeDownload = false;
    std::optional<VMAction> primaryAction;
    // Guest named by the accessibility label (Linux when the configuration can't be read).
    GuestOS spokenGuest = GuestOS::linux;

    bool operator==(const VMPresentation&) const = default;
};

namespace VMPresenter {

    // The status the library shows. A VM whose configuration can't be read is stopped, not
    // installing: there is nothing to install.
    VMStatus status(const VMFacts& facts);
    std::optional<VMAction> primaryAction(const VMFacts& facts);
    // The tile's and row's status line; `now` dates a suspended VM's saved state.
    std::string statusLine(const VMFacts& facts, Date now);
    VMPresentation present(const VMFacts& facts, Date now);

    // "42%" for a ring or an activity: the whole percent, rounded down; "" when not a number.
    std::string percentText(double fraction);
}

// The inspector's install section: which of its forms shows and what it says.
struct InstallSection {
    enum class Form { inProgress, paused, stopped, unreadable };
    Form form = Form::stopped;
    std::optional<double> fraction;
    std::string title;
    std::string message;
    std::optional<std::string> detail;
    bool offersPause = false;
    bool offersCancel = false;
    bool offersResume = false;
    bool offersTryAgain = false;
    std::optional<std::string> linkTitle;
    std::optional<std::string> linkURL;

    bool operator==(const InstallSection&) const = default;

    // `canPauseDownload` is the pending install's own rule. A VM whose configuration can't be read
    // shows its problem and no Try Again, since there is no install to try.
    static InstallSection make(
        const VMFacts& facts, bool canPauseDownload, const std::optional<std::string>& lastError);
};

}
