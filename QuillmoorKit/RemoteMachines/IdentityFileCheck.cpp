/*
 * Judges a typed key path by its name and then by its file mode, without reading the key itself,
 * and words the verdict for the user. check returns the first problem it meets, message turns that
 * into a sentence, and fixCommand expands the path as check does, so its command names the file
 * that was judged.
 */
#include "QuillmoorKit/RemoteMachines/IdentityFileCheck.h"

#include "Platform/Text/ShellWord.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"

#include <cstdio>
#include <sys/stat.h>

namespace qm::IdentityFileCheck {

std::string Problem::message() const
{
    switch (kind) {
    case Kind::tooOpen: {
        char octal[16];
        std::snprintf(octal, sizeof octal, "%o", mode & 0777);
        return "ssh refuses keys others can read (mode " + std::string(octal) + "). Fix it with chmod 600.";
    }
    case Kind::missing:
        break;
    case Kind::directory:
        return "That's a folder. Choose the key file inside it.";
    case Kind::publicKey:
        return "That's the public key. Choose the private key (the file without .pub).";
    }
    return "There's no file at this path.";
}

std::optional<Problem> check(std::string_view path, std::string_view home)
{
    std::string expanded = SSHTarget::expandingTilde(path, home);
    // Tested before the disk is touched, so a .pub path gets this answer even when nothing is
    // there.
    if (expanded.ends_with(".pub"))
        return Problem { Problem::Kind::publicKey };
    struct stat target { };
    if (::stat(expanded.c_str(), &target) != 0)
        return Problem { Problem::Kind::missing };
    // Comes before the mode test, or a 0755 folder would be called too open.
    if (S_ISDIR(target.st_mode))
        return Problem { Problem::Kind::directory };
    // A link's own bits are always 0777 here; ssh judges the file it leads to, and so do we.
    if (target.st_mode & 077)
        return Problem { Problem::Kind::tooOpen, unsigned(target.st_mode & 0777) };
    return std::nullopt;
}

std::string fixCommand(std::string_view path, std::string_view home)
{
    return "chmod 600 " + Text::shellQuoted(SSHTarget::expandingTilde(path, home));
}

}
