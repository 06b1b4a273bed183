#pragma once

// Helpers for the engine installation's tests.

#include "Platform/Testing/PeerProgram.h"
#include "QuillmoorKit/EngineInstallation/EngineAssembler.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm::EngineInstallationTesting {

// The launcher this build made.
inline std::filesystem::path launcher()
{
    return QLM_LAUNCH_PATH;
}

// Why this machine can't assemble an engine, or nothing when it can.
inline std::optional<std::string> missingPackagesNote()
{
    auto layout = EngineAssembler::Layout::debian();
    if (layout.canAssemble())
        return std::nullopt;
    std::string note = "needs the Debian packages";
    for (const auto& package : layout.missingPackages())
        note += " " + package;
    return note;
}

#define QM_SKIP_WITHOUT_ENGINE_PACKAGES()                                                                              \
    if (auto note = ::qm::EngineInstallationTesting::missingPackagesNote())                                            \
    GTEST_SKIP() << *note

// The standard output of a pipeline of commands, without its last line break.
inline std::string output(const std::vector<std::vector<std::string>>& pipeline)
{
    SpawnOptions options;
    options.error = STDERR_FILENO;
    auto ran = PeerProgram::pipelineOutput(pipeline, options);
    std::string text = ran ? std::move(ran->text) : std::string();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A fresh folder that only root can change, with only such folders above it; removed at the end.
// Only root can make one: beside this test program when its folder qualifies, otherwise in root's
// home or /run, so that a checkout in a shared folder such as /tmp still has one.
class TrustedFolder {
public:
    TrustedFolder()
    {
        if (::geteuid() != 0)
            return;
        std::error_code error;
        auto beside = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
        const char* home = std::getenv("HOME");
        for (const auto& base : { beside, std::filesystem::path(home ? home : ""), std::filesystem::path("/run") }) {
            if (!onlyRootCanChange(base))
                continue;
            std::string pattern = (base / "trusted-XXXXXX").string();
            if (!::mkdtemp(pattern.data()))
                continue;
            ::chmod(pattern.c_str(), 0755);
            m_path = pattern;
            return;
        }
    }
    TrustedFolder(const TrustedFolder&) = delete;
    TrustedFolder& operator=(const TrustedFolder&) = delete;
    ~TrustedFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    bool exists() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    static bool onlyRootCanChange(const std::filesystem::path& base)
    {
        if (base.empty() || !base.is_absolute())
            return false;
        for (auto folder = base;; folder = folder.parent_path()) {
            struct stat info { };
            if (::stat(folder.c_str(), &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)))
                return false;
            if (folder == folder.parent_path())
                return true;
        }
    }

    std::filesystem::path m_path;
};

}
