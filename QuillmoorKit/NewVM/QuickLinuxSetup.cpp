/*
 * Gathers the account and options for a Linux VM made from a cloud image, and describes SSH keys
 * for display. A typed password moves through two states: setPassword holds the plain text and
 * drops the old hash, then takePasswordHash replaces the text with a hash. Either state counts as
 * having a password, so problems stays quiet after the hash is made. The SSH switch filters the
 * keys on reading and leaves the loaded list untouched.
 */
#include "QuillmoorKit/NewVM/QuickLinuxSetup.h"

#include "Platform/Host/UserAccount.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Provisioning/LinuxAccount.h"
#include "QuillmoorKit/Provisioning/SHA512Crypt.h"
#include "QuillmoorKit/Provisioning/SSHPublicKeys.h"

#include <algorithm>

namespace qm {

namespace {

    // Overwrites the text before it is freed, so the plain password doesn't linger in the heap.
    void wipe(std::string& text)
    {
        std::fill(text.begin(), text.end(), '\0');
        volatile char* bytes = text.data();
        (void)bytes;
        text.clear();
        text.shrink_to_fit();
    }

}

QuickLinuxSetup QuickLinuxSetup::forCurrentUser()
{
    QuickLinuxSetup setup;
    setup.username = LinuxAccount::suggestedUserName(UserAccount::shortName());
    setup.sshKeys = SSHPublicKeys::load(UserAccount::sshFolder());
    return setup;
}

void QuickLinuxSetup::setPassword(std::string text)
{
    // The same text changes nothing. Once the hash is made, password is empty, so setting an empty
    // text again returns here and keeps the hash for another try.
    if (text == password)
        return;
    wipe(password);
    password = std::move(text);
    passwordHash.reset();
}

std::vector<std::string> QuickLinuxSetup::authorisedKeys() const
{
    return useSSHKeys ? sshKeys : std::vector<std::string>();
}

std::vector<std::string> QuickLinuxSetup::problems() const
{
    std::vector<std::string> found;
    if (auto problem = LinuxAccount::userNameProblem(username))
        found.push_back(*problem);
    if (!hasPassword() && authorisedKeys().empty())
        found.push_back("Add a password so you can log in.");
    return found;
}

std::optional<std::string> QuickLinuxSetup::takePasswordHash()
{
    // With no text typed since the last call, this step is skipped and the earlier hash, if there
    // is one, is returned again.
    if (!password.empty()) {
        passwordHash = SHA512Crypt::hash(password, SHA512Crypt::makeSalt(), SHA512Crypt::defaultRounds);
        wipe(password);
    }
    return passwordHash;
}

std::string QuickLinuxKeys::label(const std::string& keyLine)
{
    auto words = Text::splitOnWhitespace(keyLine);
    if (words.empty())
        return {};
    std::string type = words[0];
    for (std::string_view prefix : { "ssh-", "sk-ssh-", "sk-" })
        if (type.rfind(prefix, 0) == 0) {
            type = type.substr(prefix.size());
            break;
        }
    if (auto at = type.find('@'); at != std::string::npos)
        type = type.substr(0, at);
    type = Text::uppercased(type);
    // The comment may hold spaces, so the words from the third on are joined again, with one space
    // between them.
    if (words.size() > 2) {
        std::string comment = words[2];
        for (size_t i = 3; i < words.size(); ++i)
            comment += " " + words[i];
        return type + " \u00B7 " + comment;
    }
    // Without a comment, the last 12 characters of the key tell it apart; a shorter key is shown
    // whole.
    auto key = words.size() > 1 ? words[1] : std::string();
    return type + " \u00B7 " + (key.size() > 12 ? key.substr(key.size() - 12) : key);
}

std::string QuickLinuxKeys::summary(const std::vector<std::string>& keys)
{
    if (keys.empty())
        return "No public keys found in ~/.ssh.";
    if (keys.size() == 1)
        return "This key will be able to log in over SSH:";
    return "These " + std::to_string(keys.size()) + " keys will be able to log in over SSH:";
}

}
