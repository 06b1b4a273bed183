#include "QuillmoorKit/Downloads/InstallPhase.h"

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Rules/VMErrorExplainer.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <cerrno>

namespace qm {

bool InstallPhase::operator==(const InstallPhase& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::downloading:
        return progress == other.progress;
    case Kind::verifying:
    case Kind::installing:
        return fraction == other.fraction;
    case Kind::failed:
        return problem == other.problem;
    case Kind::preparing:
    case Kind::waitingForMacOSSlot:
        return true;
    }
    return false;
}

std::optional<double> InstallPhase::progressFraction() const
{
    switch (kind) {
    case Kind::downloading:
        if (!progress.total || *progress.total <= 0)
            return std::nullopt;
        return std::min(1.0, double(progress.received) / double(*progress.total));
    case Kind::verifying:
    case Kind::installing:
        return fraction;
    default:
        return std::nullopt;
    }
}

std::string InstallPhase::label() const
{
    switch (kind) {
    case Kind::downloading:
        if (progress.secondsLeft)
            return "Downloading \u00B7 " + VMFormat::timeLeft(*progress.secondsLeft);
        return "Downloading\u2026";
    case Kind::verifying:
        return "Checking download\u2026";
    case Kind::installing:
        return "Installing\u2026";
    case Kind::failed:
        return problem ? problem->title() : std::string();
    case Kind::preparing:
        return "Preparing\u2026";
    case Kind::waitingForMacOSSlot:
        return "Waiting\u2026";
    }
    return {};
}

std::string InstallPhase::statusText() const
{
    switch (kind) {
    case Kind::downloading:
        return VMFormat::transferProgress(
            progress.received, progress.total, progress.bytesPerSecond, progress.secondsLeft);
    case Kind::verifying:
        return "Checking download\u2026";
    case Kind::installing:
        return "Installing\u2026";
    case Kind::failed:
        return problem ? problem->message() : std::string();
    case Kind::preparing:
        return "Preparing\u2026";
    case Kind::waitingForMacOSSlot:
        return "Installs when fewer than two macOS VMs are running.";
    }
    return {};
}

const VMProblem& InstallCoordinator::mismatchDeleted()
{
    static const VMProblem problem("Download Didn't Match",
        "The file doesn't match the publisher's checksum, so it was deleted. Try again to download a fresh copy.",
        VMProblem::Recovery::retry());
    return problem;
}

const VMProblem& InstallCoordinator::mismatchKept()
{
    static const VMProblem problem("Download Didn't Match",
        "The file doesn't match the publisher's checksum. It was kept because another VM uses it. Try again later or "
        "choose another version.",
        VMProblem::Recovery::retry());
    return problem;
}

const VMProblem& InstallCoordinator::notInChecksumList()
{
    static const VMProblem problem("Can't Verify the Download",
        "The publisher's checksum list doesn't include this file. Try again later or choose another version.",
        VMProblem::Recovery::retry());
    return problem;
}

const VMProblem& InstallCoordinator::installerMissing()
{
    static const VMProblem problem("Installer Not Found",
        "The installer file was moved or deleted. Choose it again with Reinstall.", VMProblem::Recovery::none());
    return problem;
}

const VMProblem& InstallCoordinator::needsAppleSilicon()
{
    static const VMProblem problem(
        "Needs Apple Silicon", "macOS VMs need a Mac with Apple silicon.", VMProblem::Recovery::none());
    return problem;
}

VMProblem InstallCoordinator::problem(const std::exception_ptr& error)
{
    // Our errors read as the platform errors they stand for, so the explainer's texts apply.
    std::string domain = "app.tarnwell.quillmoor";
    int64_t code = 0;
    std::string text;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const VMProblem& problem) {
        return problem;
    } catch (const TransferError& transfer) {
        domain = VMErrorExplainer::urlDomain;
        switch (transfer.kind()) {
        case TransferError::Kind::cancelled:
            code = -999;
            break;
        case TransferError::Kind::timedOut:
            code = -1001;
            break;
        case TransferError::Kind::unsupportedURL:
            code = -1002;
            break;
        case TransferError::Kind::network:
            code = -1005;
            break;
        }
        text = transfer.text();
    } catch (const FileError& file) {
        if (file.code() == ENOSPC) {
            domain = VMErrorExplainer::cocoaDomain;
            code = VMErrorExplainer::cocoaOutOfSpaceCode;
        } else {
            domain = "NSPOSIXErrorDomain";
            code = file.code();
        }
        text = file.text();
    } catch (const std::exception& other) {
        text = other.what();
    } catch (...) {
    }
    return VMErrorExplainer::explain(domain, code, text, VMErrorExplainer::Context::install);
}

}
