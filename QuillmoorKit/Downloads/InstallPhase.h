/*
 * Holds one install phase as a tagged value, where kind says which of the other fields carries
 * meaning. The static factories fill the matching field and leave the rest at neutral values, and
 * the methods then read it back by kind.
 */
#pragma once

#include "QuillmoorKit/Downloads/ImageDownloader.h"
#include "QuillmoorKit/Rules/VMProblem.h"

#include <optional>
#include <string>

namespace qm {

// How far a VM's pending install has got.
struct InstallPhase {
    enum class Kind { downloading, verifying, installing, failed, preparing, waitingForMacOSSlot };

    Kind kind = Kind::preparing;
    DownloadProgress progress; // downloading
    double fraction = 0; // verifying, installing
    std::optional<VMProblem> problem; // failed

    // The factories initialise by position, so reordering the fields means reordering every one of
    // these lists.
    static InstallPhase downloading(DownloadProgress progress) { return { Kind::downloading, progress, 0, {} }; }
    static InstallPhase verifying(double fraction) { return { Kind::verifying, {}, fraction, {} }; }
    static InstallPhase installing(double fraction) { return { Kind::installing, {}, fraction, {} }; }
    // Sets the problem along with the kind; label() and statusText() are empty for a failed phase
    // that lacks one.
    static InstallPhase failed(VMProblem problem) { return { Kind::failed, {}, 0, std::move(problem) }; }
    static InstallPhase preparing() { return { Kind::preparing, {}, 0, {} }; }
    static InstallPhase waitingForMacOSSlot() { return { Kind::waitingForMacOSSlot, {}, 0, {} }; }

    bool operator==(const InstallPhase& other) const;

    std::optional<double> progressFraction() const;
    std::string label() const;
    std::string statusText() const;
};

}
