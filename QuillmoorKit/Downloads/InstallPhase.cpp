/*
 * Turns an install's current phase into what a progress view needs: an equality test, an optional
 * bar fraction, a short label and a longer status line. Each method switches on kind and reads
 * just the fields that belong to that kind, so stale values in the others have no effect. Progress
 * and time wording comes from VMFormat, failure wording from the stored problem.
 */
#include "QuillmoorKit/Downloads/InstallPhase.h"

#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>

namespace qm {

bool InstallPhase::operator==(const InstallPhase& other) const
{
    if (kind != other.kind)
        return false;
    // With no default case, a compiler that checks enum switches can point here when a new Kind is
    // added.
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
        // An unknown or zero total gives no fraction, which also keeps the division below away
        // from zero.
        if (!progress.total || *progress.total <= 0)
            return std::nullopt;
        // More bytes than announced still reads as full: 5 of 4 is 1.25, capped to 1.0.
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
        // A failed phase built without a problem yields empty text instead of dereferencing an
        // empty optional.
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

}
