#pragma once

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qm::GuestHostKeysTesting {

// For tests: Quillmoor's known_hosts file where the application looks for it, under a data folder
// of the test's own ($XDG_DATA_HOME while this lives), with plain entries as ssh writes them. It is
// a link to a file kept elsewhere, as a person may keep it, so that neither a write through it nor
// a file renamed over it goes unseen.
class Planted {
public:
    Planted(const std::filesystem::path& dataHome, const std::vector<std::string>& aliases)
    {
        if (auto old = std::getenv("XDG_DATA_HOME"))
            m_savedHome = old;
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        m_file = GuestHostKeys::defaultURL();
        m_target = dataHome / "kept elsewhere" / "known_hosts";
        for (const auto& alias : aliases)
            m_text += alias + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE7x2Zc1gq0bM3m5mJxv2r3fW0lY\n";
        std::filesystem::create_directories(m_file.parent_path());
        std::filesystem::create_directories(m_target.parent_path());
        FileIO::writeAtomically(m_target, m_text, 0600);
        std::filesystem::create_symlink(m_target, m_file);
        m_link = identity(m_file, ::lstat);
        m_inode = identity(m_target, ::stat);
    }
    ~Planted()
    {
        if (m_savedHome)
            ::setenv("XDG_DATA_HOME", m_savedHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    Planted(const Planted&) = delete;
    Planted& operator=(const Planted&) = delete;

    const std::filesystem::path& file() const { return m_file; }

    // Only ssh writes the file: the very same link to the very same file, with the same bytes.
    ::testing::AssertionResult untouched() const
    {
        if (identity(m_file, ::lstat) != m_link || !std::filesystem::is_symlink(m_file))
            return ::testing::AssertionFailure() << m_file << " isn't the link it was";
        if (identity(m_target, ::stat) != m_inode)
            return ::testing::AssertionFailure() << m_target << " was replaced";
        auto text = FileIO::read(m_target);
        if (text != m_text)
            return ::testing::AssertionFailure() << m_file << " now reads:\n" << text;
        return ::testing::AssertionSuccess();
    }

private:
    static ino_t identity(const std::filesystem::path& path, int (*status)(const char*, struct stat*))
    {
        struct stat info { };
        return status(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    std::optional<std::string> m_savedHome;
    std::filesystem::path m_file, m_target;
    std::string m_text;
    ino_t m_link = 0, m_inode = 0;
};

}
