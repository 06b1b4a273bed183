/*
 * Turns the form for a Windows VM into a checked, ready-to-build configuration. The expected path
 * is suggested for sizes that fit the host, then problems until it returns an empty list, then
 * create, which doesn't call problems itself. Checking and building share specOf, so both see the
 * same sizes, and both trim the user name in the same way.
 */
#include "QuillmoorKit/NewVM/WindowsVMSetup.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Engine/QEMUGuestOptions.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/Engine/VirtIODriverDisc.h"
#include "QuillmoorKit/Rules/VMSpecLimits.h"
#include "QuillmoorKit/WindowsGuests/WindowsUnattend.h"

#include <cstdlib>

namespace qm {

namespace {

    VMSpec specOf(const WindowsVMSetup& setup, CPUArch arch)
    {
        return { setup.name, GuestOS::windows, arch, setup.cpuCount, setup.memoryMB, setup.diskGB };
    }

    // "de_DE.UTF-8" gives "de-DE"; anything else US English.
    std::string locale()
    {
        // An unset LANG and short values such as "C" fail the five-character test and give
        // "en-US". The encoding or modifier is cut off first, so "sr_RS@latin" gives "sr-RS".
        const char* lang = std::getenv("LANG");
        std::string text = lang ? lang : "";
        text = text.substr(0, text.find_first_of(".@"));
        if (text.size() == 5 && text[2] == '_' && std::isalpha(static_cast<unsigned char>(text[0]))
            && std::isupper(static_cast<unsigned char>(text[3])))
            return text.substr(0, 2) + "-" + text.substr(3);
        return "en-US";
    }

}

WindowsVMSetup WindowsVMSetup::suggested(const HostInfo& host, std::optional<int64_t> freeGB, std::string userName)
{
    // The installer and password stay empty, so problems reports both until the user fills them
    // in.
    WindowsVMSetup setup;
    auto fitted = VMSpecLimits::recommended(GuestOS::windows, host.arch, host.cpuCount, host.memoryMB, freeGB);
    setup.cpuCount = fitted.cpuCount;
    setup.memoryMB = fitted.memoryMB;
    setup.diskGB = fitted.diskGB;
    setup.userName = std::move(userName);
    return setup;
}

std::vector<std::string> WindowsVMSetup::problems(const HostInfo& host) const
{
    std::vector<std::string> found;
    if (installer.empty())
        found.push_back("Choose a Windows disc image.");
    if (drivers && !VirtIODriverDisc::validate(*drivers))
        found.push_back("That file isn't the VirtIO driver disc.");
    // Trimming serves only the blank test. The line break and slash are looked for in the
    // untrimmed name, so a break at its very end is refused too.
    auto trimmed = Text::trimmed(name);
    if (trimmed.empty())
        found.push_back("Enter a name.");
    else if (name.find_first_of("\r\n/") != std::string::npos)
        found.push_back("A name can't contain a line break or \u201C/\u201D.");
    auto user = Text::trimmed(userName);
    if (user.empty())
        found.push_back("Enter a user name.");
    else if (user.size() > 20 || user.find_first_of("\"/\\[]:;|=,+*?<>@%") != std::string::npos)
        found.push_back(
            "A Windows user name has at most 20 characters and none of \" / \\ [ ] : ; | = , + * ? < > @ %.");
    if (password.empty())
        found.push_back("Add a password so you can log in.");
    for (const auto& issue : VMSpecLimits::issues(specOf(*this, host.arch), host.cpuCount, host.memoryMB))
        found.push_back(VMSpecLimits::message(issue));
    return found;
}

std::string WindowsVMSetup::computerName() const
{
    std::string out;
    // Each run of other bytes becomes one hyphen, and none is put at the start. In "Büro PC" the
    // two bytes of the umlaut give a single hyphen: "B-RO-PC".
    for (char c : Text::uppercased(name)) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
        else if (!out.empty() && out.back() != '-')
            out += '-';
        if (out.size() == 15)
            break;
    }
    // Stopping at 15 characters can leave a hyphen at the end. A name such as "!!" is empty here,
    // and the digits test below then replaces it as well.
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    // Setup refuses a name of digits only.
    if (out.find_first_not_of("0123456789") == std::string::npos)
        out = "WINDOWS-VM";
    return out;
}

QEMUMachineConfig WindowsVMSetup::create(
    const std::filesystem::path& bundle, const QEMUEngineInstallation& engine) const
{
    auto settings = QEMUMachineConfig::forSpec(specOf(*this, CPUArch::x86_64));
    // specOf passes the name as typed, so the trimmed one has to be set afterwards.
    settings.name = Text::trimmed(name);
    settings.installMedia = installer;
    settings.driversMedia = drivers;
    settings.wantsTPM = true;
    WindowsUnattend unattend { CPUArch::x86_64, Text::trimmed(userName), password, computerName(), locale(), {}, {},
        {} };
    // The answer disc is made inside the callback because it belongs in the staging folder, which
    // is known only while the factory runs. Its name is recorded in the configuration the factory
    // hands over.
    return QEMUVMFactory::create(bundle, settings, diskGB, QEMUGuestOptions {}, engine.root,
        [&](const std::filesystem::path& staging, QEMUMachineConfig& adjusted) {
            adjusted.unattendMedia = QEMUVMFactory::makeUnattendDisc(unattend, staging);
        });
}

}
