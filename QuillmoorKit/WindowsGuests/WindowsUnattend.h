#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// What Windows Setup needs to install without questions: one local administrator account, the
// language settings and the machine's name.
struct WindowsUnattend {
    CPUArch architecture = CPUArch::x86_64;
    std::string userName;
    std::string password;
    std::string computerName;
    // A language tag such as "en-US", used for input, system and user locale.
    std::string locale;
    // Setup asks for none when absent (a key-less or evaluation image).
    std::optional<std::string> productKey;
    // The display language; the locale when absent.
    std::optional<std::string> uiLanguage;
    // Which image of the install medium; Setup's own choice when absent.
    std::optional<int64_t> imageIndex;

    bool operator==(const WindowsUnattend&) const = default;

    // The text of autounattend.xml. Every value is escaped; the password is in plain text, so the
    // text must only ever be kept where nobody else can read it.
    static std::string xml(const WindowsUnattend& input);

    // Setup's name for the architecture: "amd64" or "arm64".
    static const char* processorArchitecture(CPUArch arch);
};

}
