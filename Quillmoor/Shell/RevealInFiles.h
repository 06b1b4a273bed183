#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"

#include <filesystem>
#include <functional>
#include <string>

namespace quillmoor {

// The desktop's file manager with the item selected, else the folder that holds it; where no
// program opens folders, says so and offers the path to copy.
void revealInFileManager(const std::filesystem::path& path);
// The desktop's file manager showing the folder itself, or the same offer.
void openFolderInFileManager(const std::filesystem::path& folder);
// A reveal nobody asked for (after an export): left out where no program opens folders, as
// xdg-open would fail unseen; the caller says in words where the file is.
void revealUnasked(const std::filesystem::path& path);
// Whether the desktop names a program that opens folders.
bool desktopOpensFolders();

// An online page (the guide) in the desktop's browser; where none takes web links, says so and
// offers the address to copy.
void openWebPage(const std::string& url);
// Whether an application's desktop entry takes http or https links.
bool desktopOpensWebPages();

// How those offers are asked: an alert over the window in front, answered with the button's index.
// The application sets it; a message box of its own stands in while it is unset.
struct DesktopFallbackHooks {
    std::function<void(const qm::Alert&, std::function<void(size_t button)>)> ask;
};
DesktopFallbackHooks& desktopFallbackHooks();

}
