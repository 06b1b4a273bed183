#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The account and options of a Linux VM made from a cloud image. The typed password lives here only
// until the VM is made: its SHA-512 crypt hash replaces it then. Nothing here is ever logged.
struct QuickLinuxSetup {
    std::string username;
    std::string password;
    bool addDesktop = false;
    bool useSSHKeys = true;
    std::optional<std::string> recipeID;
    std::vector<std::string> sshKeys;
    // The hash made from `password` when the VM was made; kept so that another try after a failed
    // creation needs no retyping. A new password drops it.
    std::optional<std::string> passwordHash;

    bool operator==(const QuickLinuxSetup&) const = default;

    // The suggested user name from this account's login name and the keys in ~/.ssh.
    static QuickLinuxSetup forCurrentUser();

    void setPassword(std::string text);
    bool hasPassword() const { return !password.empty() || passwordHash; }
    // The keys the guest will authorise.
    std::vector<std::string> authorisedKeys() const;
    // Why no one could log in to the account: the user-name problem, then a missing password when
    // no key would be authorised either.
    std::vector<std::string> problems() const;
    // The hash for the guest (a new salt each time), none without a password. The plain text is
    // wiped once the hash exists.
    std::optional<std::string> takePasswordHash();
};

namespace QuickLinuxKeys {
    // A public key line as a person recognises it: its type and comment ("ED25519 · ana@desk"), or
    // the type and the start of the key when it has no comment.
    std::string label(const std::string& keyLine);
    // The line above the list of keys the guest will authorise.
    std::string summary(const std::vector<std::string>& keys);
}

}
