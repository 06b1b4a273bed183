#include "QuillmoorKit/Shelf/VMPresentation.h"

#include "Platform/Text/RelativeDate.h"
#include "QuillmoorKit/Configuration/SharedVMConfig.h"
#include "QuillmoorKit/Provisioning/LinuxCatalog.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Shell/ColorText.h"

#include <cmath>

namespace qm {

namespace {

    bool isStopped(VMState state)
    {
        return state == VMState::stopped || state == VMState::error;
    }

}

OSGlyphFace OSGlyphFace::make(GuestOS guest, const LinuxDistribution* distribution)
{
    OSGlyphFace face;
    switch (guest) {
    case GuestOS::macOS:
        face.symbol = "apple.logo";
        face.scale = 0.55;
        break;
    case GuestOS::linux:
        if (distribution) {
            if (auto rgb = ColorText::rgb(distribution->tint)) {
                face.tint = Tint::rgb;
                face.rgb = *rgb;
            }
            face.symbol.clear();
            face.monogram = distribution->monogram;
            face.scale = 0.55;
        }
        break;
    case GuestOS::windows:
        face.tint = Tint::gray;
        face.symbol = "pc";
        break;
    default:
        face.symbol = "cpu";
        break;
    }
    return face;
}

OSGlyphFace OSGlyphFace::of(const std::optional<VMConfig>& config)
{
    return of(config ? &*config : nullptr);
}

OSGlyphFace OSGlyphFace::of(const SharedVMConfig& config)
{
    return of(config ? &*config : nullptr);
}

OSGlyphFace OSGlyphFace::of(const VMConfig* config)
{
    if (!config)
        return make(GuestOS::linux);
    const LinuxDistribution* distribution = nullptr;
    if (config->distributionID)
        distribution = LinuxCatalog::shared().distribution(*config->distributionID);
    return make(config->spec.guest, distribution);
}

VMStatus VMPresenter::status(const VMFacts& facts)
{
    if (!facts.readable)
        return VMStatus::stopped();
    bool failed = facts.phase ? facts.phase->kind == InstallPhase::Kind::failed : facts.installError;
    std::optional<double> fraction = facts.phase ? facts.phase->progressFraction() : std::nullopt;
    return VMStatus::forState(facts.state, facts.hasSavedState, facts.installed, fraction, failed);
}

std::optional<VMAction> VMPresenter::primaryAction(const VMFacts& facts)
{
    switch (facts.state) {
    case VMState::stopped:
    case VMState::error:
        if (facts.readable && facts.installed)
            return VMAction::start;
        return std::nullopt;
    case VMState::running:
        return VMAction::pause;
    case VMState::paused:
        return VMAction::resume;
    default:
        return std::nullopt;
    }
}

std::string VMPresenter::statusLine(const VMFacts& facts, Date now)
{
    if (!facts.readable)
        return facts.summary;
    if (facts.installed) {
        bool running = !isStopped(facts.state);
        if (auto text = InstallerSession::statusText(facts.stage, running))
            return *text;
        if (!running && facts.hasSavedState && facts.savedStateDate)
            return std::string("Suspended") + VMFormat::separator + relativeDateText(*facts.savedStateDate, now);
        return facts.summary;
    }
    if (facts.phase)
        return facts.phase->label();
    if (facts.installError)
        return "Install failed";
    if (facts.downloadPaused)
        return "Paused";
    return "Waiting to install";
}

std::string VMPresenter::percentText(double fraction)
{
    if (!std::isfinite(fraction))
        return {};
    double clamped = std::clamp(fraction, 0.0, 1.0);
    return std::to_string(static_cast<int64_t>(std::floor(clamped * 100))) + "%";
}

VMPresentation VMPresenter::present(const VMFacts& facts, Date now)
{
    VMPresentation result;
    auto shown = status(facts);
    if (!facts.readable) {
        result.pillLabel = "Can't Be Opened";
        result.pillTone = VMStatus::Tone::problem;
    } else if ((facts.stage == InstallerSession::Stage::notInstalledYet
                   || facts.stage == InstallerSession::Stage::installing)
        && (shown.kind() == VMStatus::Kind::stopped || shown.kind() == VMStatus::Kind::suspended
            || shown.kind() == VMStatus::Kind::failed)) {
        result.pillLabel = "Not Installed";
        result.pillTone = VMStatus::Tone::paused;
    } else if (auto label = shown.label()) {
        result.pillLabel = *label;
        result.pillTone = shown.tone();
    }

    if (isStopped(facts.state)) {
        result.thumbnailSaturation = 0.6;
        result.thumbnailOpacity = facts.hasSavedState ? 1 : 0.55;
    }
    if (!facts.readable) {
        result.overlay = ScreenOverlay::unreadable;
    } else if (!facts.installed) {
        bool failed = facts.phase ? facts.phase->kind == InstallPhase::Kind::failed : facts.installError;
        if (failed)
            result.overlay = ScreenOverlay::failed;
        else if (!facts.phase && facts.downloadPaused)
            result.overlay = ScreenOverlay::downloadPaused;
        else {
            result.overlay = ScreenOverlay::progress;
            result.progress = facts.phase ? facts.phase->progressFraction() : std::nullopt;
        }
    } else if (!facts.hasThumbnail) {
        result.overlay = ScreenOverlay::glyph;
    }

    result.statusLine = statusLine(facts, now);
    result.offersResumeDownload = facts.readable && facts.downloadPaused;
    result.primaryAction = primaryAction(facts);
    result.spokenGuest = facts.readable ? facts.guest : GuestOS::linux;
    return result;
}

InstallSection InstallSection::make(
    const VMFacts& facts, bool canPauseDownload, const std::optional<std::string>& lastError)
{
    InstallSection section;
    if (!facts.readable) {
        section.form = Form::unreadable;
        section.title = "Can't Be Opened";
        section.message = facts.summary;
        return section;
    }
    if (facts.phase && facts.phase->kind != InstallPhase::Kind::failed) {
        section.form = Form::inProgress;
        section.fraction = facts.phase->progressFraction();
        section.message = facts.phase->statusText();
        section.offersPause = canPauseDownload;
        section.offersCancel = true;
        return section;
    }
    if (!facts.phase && !lastError && facts.downloadPaused) {
        section.form = Form::paused;
        section.title = "Paused";
        section.message = "Resume continues the download where it left off.";
        section.offersResume = true;
        section.offersCancel = true;
        return section;
    }
    section.form = Form::stopped;
    section.offersTryAgain = true;
    const VMProblem* problem = facts.phase && facts.phase->problem ? &*facts.phase->problem : nullptr;
    section.title = problem ? problem->title() : "Installation Stopped";
    section.message = problem ? problem->message() : lastError.value_or("Try again to continue where it left off.");
    if (problem && problem->underlying() && *problem->underlying() != problem->message())
        section.detail = problem->underlying();
    if (problem && problem->recovery().kind == VMProblem::Recovery::Kind::openURL) {
        section.linkTitle = problem->recovery().title;
        section.linkURL = problem->recovery().url;
    }
    return section;
}

}
