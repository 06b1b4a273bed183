#pragma once

#include "QuillmoorKit/Configuration/DriveConfig.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// The three sheets of the drives list's Add Drive menu and its Advanced group.
enum class DriveSheet { blank, physical, network };

// What a drive sheet holds while the person types, and what it makes of it. Every sheet opens
// with a 32 GB size, an empty text and read-only on.
struct DriveSheetInput {
    DriveSheet kind = DriveSheet::blank;
    std::optional<int64_t> freeGB;
    int64_t sizeGB = 32;
    std::string text;
    bool readOnly = true;

    static std::string title(DriveSheet kind);
    static std::string primaryButton(DriveSheet kind);
    // "Size", "Disk" or "URL".
    static std::string fieldLabel(DriveSheet kind);
    static std::string placeholder(DriveSheet kind);

    // The line under the size: the range message (a problem) or how much space the disk takes.
    struct Caption {
        std::string text;
        bool isProblem = false;
        bool operator==(const Caption&) const = default;
    };
    Caption sizeCaption() const;

    // Why the input can't be used yet, or none.
    std::optional<std::string> problem(const DriveChecks& checks) const;
    // The problem as drawn: only once something was typed, so an empty field shows nothing.
    std::optional<std::string> shownProblem(const DriveChecks& checks) const;
    bool isValid(const DriveChecks& checks) const { return !problem(checks); }
    // The physical or network drive to add: a disk on Virtio, its reference trimmed.
    DriveConfig makeDrive() const;
    std::string trimmedText() const;
};

// The checks of the disk-image code, reading the host's own disks when a path is checked.
DriveChecks defaultDriveChecks();

}
