/*
 * Keeps a VM's extra drives as a list in unknownKeys under one key, and reports which of them
 * can't be used. drivesSetting holds the rules for reading and writing; drives and setDrives go
 * through it, and driveFingerprints and driveProblems build on drives, so they see the same
 * elements. An element that can't be read is hidden from them but stays in the stored list until
 * removeAllDrives erases the key.
 */
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/Configuration/DriveConfig.h"
#include "QuillmoorKit/Configuration/SharedFolder.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <algorithm>
#include <cctype>

// VMConfig's drives.
namespace qm {

namespace {

    // A std::exception becomes none, so one bad element doesn't cost the caller its neighbours.
    std::optional<DriveConfig> readDrive(const JSONValue& element)
    {
        try {
            return DriveConfig::fromJson(element.toJson());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    bool driveReads(const JSONValue& element)
    {
        return readDrive(element).has_value();
    }

    std::optional<std::vector<DriveConfig>> readDrives(const JSONValue& stored)
    {
        // A value that isn't a list gives none, and extraSetting then answers with the empty list.
        // Of three elements with the second unreadable, the first and third come back.
        const JSONValue::Array* elements = stored.asArray();
        if (!elements)
            return std::nullopt;
        std::vector<DriveConfig> drives;
        for (const JSONValue& element : *elements)
            if (auto drive = readDrive(element))
                drives.push_back(std::move(*drive));
        return drives;
    }

    constexpr ExtraSetting<std::vector<DriveConfig>> drivesSetting {
        "drives",
        [] { return std::vector<DriveConfig>(); },
        readDrives,
        [](const std::vector<DriveConfig>& drives, const JSONValue* stored) {
            JSONValue::Array written;
            for (const DriveConfig& drive : drives)
                written.push_back(ExtraSettings::writeRecord(drive));
            // driveReads applies the same test as readDrives, so the elements kept from stored are
            // the ones the caller couldn't see.
            return ExtraSettings::listKeepingUnreadable(std::move(written), stored, driveReads);
        },
    };

}

std::vector<DriveConfig> VMConfig::drives() const
{
    return extraSetting(drivesSetting);
}

void VMConfig::setDrives(const std::vector<DriveConfig>& drives)
{
    setExtraSetting(drivesSetting, drives);
}

void VMConfig::removeAllDrives()
{
    unknownKeys.erase(drivesSetting.key);
}

std::vector<std::string> VMConfig::driveFingerprints() const
{
    std::vector<std::string> tokens;
    for (const DriveConfig& drive : drives())
        tokens.push_back(drive.fingerprint());
    return tokens;
}

std::map<UUID, std::string> VMConfig::driveProblems(const DriveChecks& checks) const
{
    std::map<UUID, std::string> problems;
    auto allowed = allowedInterfaces(spec.guest);
    for (const DriveConfig& drive : drives()) {
        // A wrong interface ends the check of this drive: its source isn't looked at, and the map
        // holds at most one message per id.
        if (std::find(allowed.begin(), allowed.end(), drive.interface) == allowed.end()) {
            if (spec.guest == GuestOS::macOS && drive.interface == DriveInterface::nvme)
                problems[drive.id] = "macOS VMs can't use NVMe drives. Choose Virtio.";
            else
                problems[drive.id]
                    = "This interface isn't available for " + std::string(displayName(spec.guest)) + " VMs.";
            continue;
        }
        std::optional<std::string> problem;
        switch (drive.source) {
        case DriveSource::bundle:
            if (!BundlePath::isSafeFileName(drive.reference))
                problem = "Its file name points outside the VM. Remove it in VM Settings \u25B8 Drives.";
            break;
        case DriveSource::external:
            break;
        case DriveSource::blockDevice:
            // The check may be unset; a drive of this source then gets no message. The same goes
            // for nbdURLProblem below.
            if (checks.physicalDiskProblem)
                problem = checks.physicalDiskProblem(drive.reference);
            break;
        case DriveSource::network:
            if (checks.nbdURLProblem)
                problem = checks.nbdURLProblem(drive.reference);
            break;
        }
        if (problem)
            problems[drive.id] = *problem;
    }
    return problems;
}

}
