#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/GuestIntegration/SSHConfigLine.h"
#include "QuillmoorKit/GuestIntegration/SSHPortForward.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

// One named host of the user's ssh configuration, with the few settings a remote machine can use.
struct SSHConfigHost {
    std::string alias;
    // First values as written; tokens aren't expanded.
    std::optional<std::string> hostName;
    std::optional<std::string> user;
    // Only a decimal 1-65535.
    std::optional<int64_t> port;
    std::optional<std::string> identityFile;
    // Through ProxyJump or ProxyCommand (other than "none").
    bool proxied = false;
    // Every LocalForward that applies, each once.
    std::vector<SSHPortForward> localForwards;

    // The host name with "%h" and "%%" expanded; the alias without one, or when it holds other tokens.
    std::string effectiveHost() const;
    // "[user@]host[:port]", the port only when it isn't 22.
    std::string summary() const;
    // A new machine that connects through the alias; values ssh would expand, or that couldn't be
    // passed safely, are left out.
    RemoteMachine makeRemoteMachine(const std::string& name, Date createdAt) const;

    bool operator==(const SSHConfigHost&) const = default;
};

// A reader of ssh client configuration text, for importing hosts: Host blocks, "Match all",
// Include, wildcard patterns with negation. Not an ssh client: Match criteria aren't evaluated.
namespace SSHConfigParser {

    struct Block {
        enum class Kind { global, host, match };
        std::vector<std::string> patterns;
        Kind kind = Kind::global;
        // Lower-cased keyword and its (never empty) arguments, in file order.
        std::vector<std::pair<std::string, std::vector<std::string>>> options;

        bool operator==(const Block&) const = default;
    };

    // The texts of the files one Include argument names, in order.
    using IncludeReader = std::function<std::vector<std::string>(const std::string&)>;

    // Nested Includes stop at this depth; it also ends a file that includes itself.
    inline constexpr int maximumIncludeDepth = 16;

    // Appends the text's blocks. Lines after an Include continue the block that was open before it.
    void parse(std::string_view text, std::vector<Block>& blocks, const IncludeReader& reader, int depth);
    // "*" and "?" wildcards, ignoring case.
    bool matches(std::string_view pattern, std::string_view name);
    // The first value of each keyword over the blocks that apply, in file order.
    SSHConfigHost resolve(const std::string& alias, const std::vector<Block>& blocks);
    // Every plain Host name (no wildcards or negation, a usable alias), each once ignoring case.
    std::vector<SSHConfigHost> hosts(std::string_view text, const IncludeReader& reader);

}

// ~/.ssh/config and the files it includes, read only.
struct SSHConfigFile {
    std::filesystem::path home;

    std::filesystem::path configURL() const;
    bool exists() const;
    // None when the file is missing, a folder or unreadable. Reads every file afresh.
    std::vector<SSHConfigHost> hosts() const;

    // The file as UTF-8, bad bytes replaced; none for a missing, folder or unreadable path.
    static std::optional<std::string> readText(const std::filesystem::path& path);
    // The files one Include argument names: relative to ~/.ssh, wildcards expanded in code-point order.
    std::vector<std::filesystem::path> includePaths(const std::string& argument) const;
    std::vector<std::string> includedTexts(const std::string& argument) const;
};

}
