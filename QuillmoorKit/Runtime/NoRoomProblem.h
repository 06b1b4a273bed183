#pragma once

#include "QuillmoorKit/Bundles/NoRoomError.h"
#include "QuillmoorKit/Rules/VMProblem.h"

#include <filesystem>
#include <string>

namespace qm::NoRoomProblem {

// Which of a package's files didn't fit, its size, its folder and the room the disk measured at
// `measured` has: "there isn't room for its settings file “Config.json” (1 KB) in “…”, and the disk
// holding that folder has 0 KB free. Free at least 1 KB there". The folder may be gone by now (a
// new package taken back), so the room is measured where the caller says.
std::string clause(const NoRoomError& error, const std::filesystem::path& measured);

// A write of a start's own that found its disk full: which file, and what to free.
VMProblem toStart(const NoRoomError& error);
// The same, where only the file's call and folder are known.
VMProblem toStart(const FileError& error);

}
