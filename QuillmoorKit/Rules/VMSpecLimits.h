#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/VMSpec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A VM's sizes held against the host: per-guest minimums, memory left for the host, the free space a
// new disk needs, the resulting issues with their texts, and fitting the sizes to the host.
namespace qm::VMSpecLimits {

// Memory the host keeps for itself.
inline constexpr int64_t hostReserveMB = 2048;
// Free space a fitted disk leaves on the volume.
inline constexpr int64_t freeSpaceMarginGB = 10;

int64_t minimumMemoryMB(GuestOS guest);
int64_t minimumDiskGB(GuestOS guest);
// The minimum disk plus the margin.
int64_t neededFreeGB(GuestOS guest);

// The five host checks, in their fixed order.
std::vector<VMSpec::Issue> issues(const VMSpec& spec, int64_t hostCPUs, int64_t hostMemoryMB);
std::optional<VMSpec::Issue> freeSpaceIssue(const VMSpec& spec, std::optional<int64_t> freeGB);
// `issues` followed by the free-space issue when there is one.
std::vector<VMSpec::Issue> allIssues(
    const VMSpec& spec, int64_t hostCPUs, int64_t hostMemoryMB, std::optional<int64_t> freeGB);

std::vector<VMSpec::Issue> forField(VMSpec::Issue::Field field, const std::vector<VMSpec::Issue>& issues);
bool anyBlocking(const std::vector<VMSpec::Issue>& issues);
// The text shown next to the issue's field.
std::string message(const VMSpec::Issue& issue);

int64_t maximumMemoryMB(int64_t hostMemoryMB);
VMSpec fittedToHost(const VMSpec& spec, int64_t hostCPUs, int64_t hostMemoryMB, std::optional<int64_t> freeGB);
// The guest's default sizes fitted to the host: what a new VM starts with.
VMSpec recommended(GuestOS guest, CPUArch arch, int64_t hostCPUs, int64_t hostMemoryMB, std::optional<int64_t> freeGB);
// To the nearest multiple of 512 MB (halves up), at least 512.
int64_t roundedMemory(int64_t megabytes);

}
