#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/GuestIntegration/SSHConfigLine.h"
#include "QuillmoorKit/GuestIntegration/SSHPortForward.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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

    // Files held in memory, by name, as an Include reader: an argument names the files it matches
    // (matches, so "*" and "?" work), in name order.
    IncludeReader readerOver(std::map<std::string, std::string> files);

    // Nested Includes stop at this depth; it also ends a file that includes itself.
    inline constexpr int maximumIncludeDepth = 16;
    // What the Includes of one text may add up to, together: files asked for and read (each Include
    // argument counts, and each text it gives), and their bytes. Files that include each other
    // several times over can't multiply the work past these; later Includes are ignored.
    inline constexpr size_t maximumIncludedFiles = 4096;
    inline constexpr size_t maximumIncludedBytes = size_t(4) << 20;

    // Appends the text's blocks. Lines after an Include continue the block that was open before it.
    // Includes of this one call share the limits above.
    void parse(std::string_view text, std::vector<Block>& blocks, const IncludeReader& reader, int depth);
    // "*" and "?" wildcards, ignoring case.
    bool matches(std::string_view pattern, std::string_view name);
    // Far beyond any real host; bounds what a few lines that apply to every host can make.
    inline constexpr size_t maximumForwardsPerHost = 256;

    // The first value of each keyword over the blocks that apply, in file order; at most
    // maximumForwardsPerHost forwards.
    SSHConfigHost resolve(const std::string& alias, const std::vector<Block>& blocks);
    // Every plain Host name (no wildcards or negation, a usable alias), each once ignoring case,
    // resolved in one walk over the blocks.
    std::vector<SSHConfigHost> hosts(std::string_view text, const IncludeReader& reader);

}

// ~/.ssh/config and the files it includes, read only.
struct SSHConfigFile {
    std::filesystem::path home;

    std::filesystem::path configURL() const;
    bool exists() const;
    // None when the file is missing, a folder or unreadable. Reads every file afresh, once per
    // Include line that names it, and each only when the parser comes to it: the Includes share
    // the parser's limits, and their wildcards look at most maximumListedNames folder entries
    // together.
    std::vector<SSHConfigHost> hosts() const;

    // The file as UTF-8, bad bytes replaced; none for a missing, unreadable or too large path, or
    // one that isn't a regular file (a folder, a FIFO, a device), which is never waited on.
    static std::optional<std::string> readText(const std::filesystem::path& path, size_t maxBytes = maximumFileSize);
    // Far beyond any real configuration file.
    static constexpr size_t maximumFileSize = size_t(16) << 20;
    // Folder entries (and one for each folder listed) that the wildcards of all Includes of one
    // configuration may look at: far beyond any real set of files.
    static constexpr size_t maximumListedNames = size_t(1) << 14;
    // The files one Include argument names: relative to ~/.ssh, wildcards expanded in code-point order.
    // A listing that would take more than `names` has left gives nothing; `names` counts down.
    std::vector<std::filesystem::path> includePaths(const std::string& argument) const;
    std::vector<std::filesystem::path> includePaths(const std::string& argument, size_t& names) const;
    // The texts of the files one Include argument names, leaving out what gives nothing; stops
    // reading once `remainingBytes` are used up, and counts down what it read.
    std::vector<std::string> includedTexts(const std::string& argument) const;
    std::vector<std::string> includedTexts(const std::string& argument, size_t& remainingBytes) const;
};

}
