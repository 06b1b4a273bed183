#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/VMSpec.h"
#include "QuillmoorKit/Rules/VMStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The one place that turns VM numbers into display texts: fixed English, no locale. File and disk
// sizes are decimal; memory is in MB of 1,048,576 bytes, shown in GB of 1024 MB.
namespace qm::VMFormat {

// Joins facts on one line.
inline constexpr const char* separator = " \u00B7 ";

std::string cores(int64_t count);
std::string memory(int64_t megabytes);
std::string bytes(int64_t count);
std::string decimal(double value);
// Parts that are unknown, or not finite numbers, are left out.
std::string transferProgress(int64_t done, std::optional<int64_t> total, std::optional<double> bytesPerSecond,
    std::optional<double> secondsLeft);
std::string timeLeft(double seconds);
std::string uptime(double seconds);
std::string specSummary(const VMSpec& spec, CPUArch hostArch);
std::string statusText(const VMStatus& status, std::optional<double> secondsSinceStart);
std::string statusLine(const std::string& name, GuestOS guest, const VMStatus& status);

// A reason made to follow a colon in a sentence of ours: first letter lower-cased unless it starts
// an abbreviation ("VMs"), its closing period dropped so that the sentence ends in just one.
std::string clause(std::string reason);

// A name or other outside text set apart from the sentence it is put in, so that its writing
// direction (or a stray direction mark in it) can't reorder the words around it.
inline std::string isolated(std::string_view text)
{
    return "\u2068" + std::string(text) + "\u2069";
}

}
