#pragma once

#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/VMWindow/KeyboardCapture.h"

#include <filesystem>
#include <optional>

// The application's preferences that the VM windows read: keyboard capture, the pointer and where
// captures go. An unknown or missing value reads as the default.
namespace qm::AppPreferences {

inline constexpr const char* captureFolderKey = "capture.folder";
inline constexpr const char* ignoresFirstClickKey = "input.ignoresFirstClick";
inline constexpr const char* invertsScrollingKey = "input.invertsScrolling";
inline constexpr const char* controlClickIsRightClickKey = "input.controlClickIsRightClick";

KeyboardCaptureMode captureMode(const Preferences& store);
ReleaseShortcut releaseShortcut(const Preferences& store);
PointerOptions inputOptions(const Preferences& store);

// Where captures go by default: the folder the session reports (`reportedDesktop`), else the
// desktop's pictures folder.
std::filesystem::path desktopFolder(const std::optional<std::filesystem::path>& reportedDesktop);
// The stored folder while it exists and is a folder, else the Desktop. A folder that was removed
// reads as the Desktop without the key being changed.
std::filesystem::path captureFolder(
    const Preferences& store, const std::optional<std::filesystem::path>& reportedDesktop);
// Where recordings go: the stored folder while it is a folder, else `videos` (the desktop's videos
// folder), as a Linux desktop keeps films apart from pictures.
std::filesystem::path recordingFolder(const Preferences& store, const std::filesystem::path& videos);
// Whether captures go to the reported Desktop; false when the desktop reports none.
bool captureFolderIsDesktop(const Preferences& store, const std::optional<std::filesystem::path>& reportedDesktop);

}
