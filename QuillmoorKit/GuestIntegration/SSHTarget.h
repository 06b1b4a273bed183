#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/GuestIntegration/SSHPortForward.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Where ssh keeps a VM's host key: under the VM's own name in a file of Quillmoor's, so that a new
// loopback port at each run (or another VM on an old one) doesn't change which key is expected.
struct SSHHostKey {
    std::string alias;
    std::filesystem::path knownHosts;

    // None when ssh couldn't be told the file exactly (a relative path, a control character, or a
    // "${" ssh would take for a variable).
    static std::optional<SSHHostKey> make(std::string alias, std::filesystem::path knownHosts);
    // The -o options: the alias, the file, and the first key learnt without asking.
    std::vector<std::string> sshOptions() const;
    // ssh adds the first key it learns to the file but makes no folder for it. A failure is left
    // to ssh to tell.
    void makeFolder() const;

    bool operator==(const SSHHostKey&) const = default;
};

// Everything needed to start ssh to one machine. Every text that reaches ssh from here has passed
// one of the rules below, so nothing stored can turn into an ssh option.
struct SSHTarget {
    // Empty: no user is passed and ssh picks one.
    std::string user;
    // A host name, IPv4 text or IPv6 text (no brackets, optionally with a "%" zone).
    std::string host;
    int64_t port = 22;
    // Absolute or starting with "~/".
    std::optional<std::string> identityFile;
    // A Host of ~/.ssh/config; it then stands for the whole connection.
    std::optional<std::string> alias;
    std::vector<SSHPortForward> forwards;
    // The value of `ssh -J`.
    std::optional<std::string> jumpHost;
    // A VM's; they go after the person's own options, since ssh takes the first value it is given.
    std::optional<SSHHostKey> hostKey;

    // User and host trimmed of spaces and tabs; the key path, alias and jump host too, blank ones absent.
    static SSHTarget make(std::string_view user, std::string_view host, int64_t port = 22,
        std::optional<std::string> identityFile = {}, std::optional<std::string> alias = {},
        std::vector<SSHPortForward> forwards = {}, std::optional<std::string> jumpHost = {});

    bool isValid() const;
    // The alias; else user@host for a plain login name; else the host alone.
    std::string destination() const;
    // The target's own options, none with an alias. `keyPath` is the key path to pass.
    std::vector<std::string> sshOptions(const std::optional<std::string>& keyPath) const;
    // Options, extra options, the host key's options, "--", the destination, the remote words; none for an invalid
    // target.
    std::optional<std::vector<std::string>> commandArguments(
        const std::vector<std::string>& extraOptions, const std::vector<std::string>& remoteWords) const;
    // The one-line command shown and copied; built whether or not the target is valid.
    std::string displayCommand() const;
    // "exec /usr/bin/ssh ..." for a terminal's shell, every word quoted; the key path expanded
    // against `home` when one is given. None for an invalid target.
    std::optional<std::string> shellCommand(
        const std::optional<std::string>& home = {}, const std::vector<std::string>& extraOptions = {}) const;
    // ssh://[user@]host[:port], or ssh://alias. None when a key file, an unusual user or a host key
    // entry would be lost in a URL, or for an invalid target.
    std::optional<std::string> sshURL() const;
    // Valid, yet only a command line can carry it (see sshURL).
    bool needsCommandLine() const;
    // The code editor's remote-SSH link. A folder that isn't a plain absolute path is left out.
    std::optional<std::string> editorRemoteURL(const std::optional<std::string>& folder) const;
    std::optional<std::string> editorRemoteURL(GuestOS guest) const;
    // The user's home folder in a guest of that kind.
    std::string homeFolder(GuestOS guest) const;
    // "~/x" becomes home + "/x"; any other path (even "~" or "~user/x") stays.
    static std::string expandingTilde(std::string_view path, std::string_view home);
    std::optional<std::string> expandedIdentityFile(std::string_view home) const;
    // A JSON string literal: backslash, quote and control characters escaped, the rest as it is.
    static std::string jsonString(std::string_view text);

    static constexpr std::string_view editorRemotePrefix = "vscode://vscode-remote/ssh-remote+";

    // Shell words: letters, digits and "/._-@:=+,%" stand as they are; anything else is single-quoted.
    static bool needsQuoting(std::string_view word);
    static std::string shellQuoted(std::string_view word);
    // Keeps a leading "~/" outside the quotes so the shell still expands it.
    static std::string quotedKeyPath(std::string_view path);

    // The rules every text passes before it goes to ssh. Nothing is trimmed unless said.
    // 1-32 letters, digits, "_", ".", "-" after trimming spaces and tabs; no leading "-" or ".".
    static bool isValidUser(std::string_view text);
    // Trimmed, 1-256 characters, no leading "-", no control or format characters.
    static bool isSafeArgument(std::string_view text);
    // What ssh itself takes as a user on its command line (after trimming): no quote, backquote or
    // any of ";&<>|(){}", no "-" first or after white space, no "\" last. ssh refuses the rest with
    // "remote username contains invalid characters".
    static bool isUserSSHTakes(std::string_view text);
    // The editor's words for a user that isSafeArgument passes and ssh refuses.
    static constexpr std::string_view refusedUserMessage = "ssh refuses this user name: leave out quotes and ` ; & | < "
                                                           "> ( ) { }, a “-” after a space, and a final “\\”.";
    static bool isValidIPv6(std::string_view text);
    static bool isValidScopedIPv6(std::string_view text);
    static bool isValidHostName(std::string_view text);
    // IPv4 text, IPv6 text with an optional zone, or a host name.
    static bool isValidHost(std::string_view text);
    static bool isValidAlias(std::string_view text);
    // Comma-separated [user@]host[:port] hops.
    static bool isValidJumpHost(std::string_view text);
    static bool isValidIdentityPath(std::string_view text);
    static bool isValidPort(int64_t port);

    bool operator==(const SSHTarget&) const = default;
};

}
