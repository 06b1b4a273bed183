#pragma once

#include <filesystem>
#include <sys/types.h>

namespace qm {

class ControlSocketError;

// Where the control socket lives.
namespace ControlSocketPath {

    // The longest socket path, in UTF-8 bytes, that we use (the most that every platform's address holds).
    inline constexpr size_t maxLength = 103;

    // "<base>/Quillmoor/Control/control.sock", or "/tmp/quillmoor-<uid>/control.sock" when that is too long.
    std::filesystem::path resolve(const std::filesystem::path& base, uid_t uid);
    // The same under the user's Application Support folder, for the real user.
    std::filesystem::path resolve();

}

// The socket's folder: private to its user, or refused.
namespace ControlSocketDirectory {

    enum class Verdict { safe, tighten, unsafe };

    Verdict verdict(bool isDirectory, bool isSymbolicLink, uid_t owner, mode_t mode, uid_t expectedUser,
        bool parentWritableByOthers);

    // Makes the folder (mode 0700) and applies the verdict: tightens a loose folder of ours to 0700,
    // refuses anything else, and one this account can't enter and write. Fails with
    // ControlSocketError, or FileError when the parent can't be made.
    void prepare(const std::filesystem::path& folder, uid_t uid);

    // Why the socket in `folder` can't be reached: the first folder from the root down to `folder`
    // (itself included) that this account can't enter, `folder` when it can enter them all; with
    // how to give it back where that folder is Quillmoor's own.
    ControlSocketError entryRefusal(const std::filesystem::path& folder);

}

}
