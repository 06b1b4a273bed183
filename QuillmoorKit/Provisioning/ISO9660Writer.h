#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::ISO9660Writer {

inline constexpr size_t sectorSize = 2048;

// One file in the disc's root directory.
struct File {
    std::string name;
    std::string contents;

    bool operator==(const File&) const = default;
};

class WriterError : public Error {
public:
    enum class Kind { invalidName, duplicateName };

    WriterError(Kind kind, std::string name);
    Kind kind() const noexcept { return m_kind; }
    // The file name as the caller gave it.
    const std::string& name() const noexcept { return m_name; }
    bool operator==(const WriterError& other) const { return m_kind == other.m_kind && m_name == other.m_name; }

private:
    Kind m_kind;
    std::string m_name;
};

// An ISO 9660 image with a Joliet volume, every file in the root, fixed in every byte by its
// arguments. Names are checked before anything is built: empty, over 64 UTF-16 units, holding "/"
// or a control character (or not UTF-8) is invalidName; a canonically equivalent repeat is
// duplicateName. The files' order decides where their contents lie.
std::string makeImage(std::string_view volumeName, const std::vector<File>& files, Date date);

// Layout rules, exposed for checking.
bool hasControlCharacter(std::u32string_view scalars);
// The 8.3 identifier ("USERDATA.;1") that the primary directory gives `name`, not yet in `taken`.
std::string isoName(std::string_view name, const std::vector<std::string>& taken);
// Bytes a directory of "." and "..", then records with these identifier lengths, spans (before
// rounding up to whole sectors); no record crosses a sector boundary.
size_t directorySize(const std::vector<size_t>& identifierLengths);

}
