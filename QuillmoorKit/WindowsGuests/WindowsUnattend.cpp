/*
 * Builds the answer file for an unattended Windows installation and returns it as XML text. xml()
 * fills three passes in turn: windowsPE for the disk, image and licence, specialize for the
 * computer name, and oobeSystem for the first start and the user account. The small helpers append
 * to the node they are given, so the order of calls is the order of elements. The disk layout and
 * the install target are written in different places and must name the same partition.
 */
#include "QuillmoorKit/WindowsGuests/WindowsUnattend.h"

#include <pugixml.hpp>
#include <sstream>

namespace qm {

namespace {

    // Namespace names are compared as plain strings and never fetched, so they have to stay
    // exactly as they are.
    constexpr const char* unattendNamespace = "urn:schemas-microsoft-com:unattend";
    constexpr const char* stateNamespace = "http://schemas.microsoft.com/WMIConfig/2002/State";
    constexpr const char* instanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

    void text(pugi::xml_node parent, const char* name, const std::string& value)
    {
        // pugixml escapes characters such as & and < when it saves, so callers pass names and
        // passwords as they are. Each call appends a new element; a second call with the same name
        // adds a duplicate instead of replacing the first.
        parent.append_child(name).text().set(value.c_str());
    }

    pugi::xml_node added(pugi::xml_node parent, const char* name)
    {
        auto node = parent.append_child(name);
        // Marks the node as a new list entry. The wcm prefix is declared by component(), so this
        // may be used only beneath a node made there.
        node.append_attribute("wcm:action") = "add";
        return node;
    }

    pugi::xml_node component(pugi::xml_node settings, const char* name, CPUArch arch)
    {
        auto node = settings.append_child("component");
        node.append_attribute("name") = name;
        // Has to match the Windows image being installed, since Setup applies only components of
        // its own architecture.
        node.append_attribute("processorArchitecture") = WindowsUnattend::processorArchitecture(arch);
        node.append_attribute("publicKeyToken") = "31bf3856ad364e35";
        node.append_attribute("language") = "neutral";
        node.append_attribute("versionScope") = "nonSxS";
        node.append_attribute("xmlns:wcm") = stateNamespace;
        node.append_attribute("xmlns:xsi") = instanceNamespace;
        return node;
    }

    pugi::xml_node settingsPass(pugi::xml_node root, const char* pass)
    {
        auto node = root.append_child("settings");
        node.append_attribute("pass") = pass;
        return node;
    }

    // Without a uiLanguage all four values are the locale. With locale "de-DE" and uiLanguage
    // "en-US", only UILanguage becomes "en-US"; keyboard, system and formats stay German.
    void locales(pugi::xml_node node, const WindowsUnattend& input)
    {
        text(node, "InputLocale", input.locale);
        text(node, "SystemLocale", input.locale);
        text(node, "UILanguage", input.uiLanguage.value_or(input.locale));
        text(node, "UserLocale", input.locale);
    }

    void passwordElement(pugi::xml_node parent, const std::string& value)
    {
        auto node = parent.append_child("Password");
        text(node, "Value", value);
        // Tells Setup to take the value as it stands and not to decode it.
        text(node, "PlainText", "true");
    }

    // One GPT disk wiped and laid out as UEFI firmware expects: EFI system, MSR, Windows.
    void diskConfiguration(pugi::xml_node setup)
    {
        auto disk = added(setup.append_child("DiskConfiguration"), "Disk");
        text(disk, "DiskID", "0");
        // Disk 0 is cleared without a question, so everything on it is lost.
        text(disk, "WillWipeDisk", "true");
        auto create = disk.append_child("CreatePartitions");
        auto efi = added(create, "CreatePartition");
        text(efi, "Order", "1");
        text(efi, "Type", "EFI");
        // Sizes are in megabytes: 260 here and 16 for the next partition.
        text(efi, "Size", "260");
        auto msr = added(create, "CreatePartition");
        text(msr, "Order", "2");
        text(msr, "Type", "MSR");
        text(msr, "Size", "16");
        auto primary = added(create, "CreatePartition");
        text(primary, "Order", "3");
        text(primary, "Type", "Primary");
        // Takes the rest of the disk in place of a size, so this partition has to be the last one
        // created.
        text(primary, "Extend", "true");
        auto modify = disk.append_child("ModifyPartitions");
        auto system = added(modify, "ModifyPartition");
        text(system, "Order", "1");
        // PartitionID counts the partitions on the disk, here in the order they were created
        // above. Inserting one before another shifts the numbers that follow.
        text(system, "PartitionID", "1");
        text(system, "Format", "FAT32");
        text(system, "Label", "System");
        auto reserved = added(modify, "ModifyPartition");
        text(reserved, "Order", "2");
        // The reserved partition holds no file system, so it gets neither format nor label.
        text(reserved, "PartitionID", "2");
        auto windows = added(modify, "ModifyPartition");
        text(windows, "Order", "3");
        // The same 3 is the install target in xml(); change both together.
        text(windows, "PartitionID", "3");
        text(windows, "Format", "NTFS");
        text(windows, "Label", "Windows");
        text(windows, "Letter", "C");
    }

}

const char* WindowsUnattend::processorArchitecture(CPUArch arch)
{
    // Every architecture other than arm64 is written as amd64.
    return arch == CPUArch::arm64 ? "arm64" : "amd64";
}

std::string WindowsUnattend::xml(const WindowsUnattend& input)
{
    pugi::xml_document document;
    // The declaration must be the document's first node. As it is present, pugixml doesn't add one
    // of its own on saving.
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    auto root = document.append_child("unattend");
    root.append_attribute("xmlns") = unattendNamespace;
    auto arch = input.architecture;

    auto windowsPE = settingsPass(root, "windowsPE");
    auto international = component(windowsPE, "Microsoft-Windows-International-Core-WinPE", arch);
    // The language of Setup's own screens, which only the WinPE component has; the rest comes from
    // locales().
    text(international.append_child("SetupUILanguage"), "UILanguage", input.uiLanguage.value_or(input.locale));
    locales(international, input);

    auto setup = component(windowsPE, "Microsoft-Windows-Setup", arch);
    diskConfiguration(setup);
    auto image = setup.append_child("ImageInstall").append_child("OSImage");
    auto target = image.append_child("InstallTo");
    text(target, "DiskID", "0");
    text(target, "PartitionID", "3");
    // Without an index the whole InstallFrom element is left out, and this file doesn't say which
    // image to install.
    if (input.imageIndex) {
        auto metadata = added(image.append_child("InstallFrom"), "MetaData");
        text(metadata, "Key", "/IMAGE/INDEX");
        text(metadata, "Value", std::to_string(*input.imageIndex));
    }
    auto userData = setup.append_child("UserData");
    text(userData, "AcceptEula", "true");
    if (input.productKey) {
        auto key = userData.append_child("ProductKey");
        text(key, "Key", *input.productKey);
        // Setup shows its key page only if the given key fails.
        text(key, "WillShowUI", "OnError");
    }

    auto specialize = settingsPass(root, "specialize");
    text(component(specialize, "Microsoft-Windows-Shell-Setup", arch), "ComputerName", input.computerName);

    auto oobeSystem = settingsPass(root, "oobeSystem");
    // The windowsPE values apply to Setup's environment, so the installed system needs its locales
    // given again in this pass.
    locales(component(oobeSystem, "Microsoft-Windows-International-Core", arch), input);
    auto shell = component(oobeSystem, "Microsoft-Windows-Shell-Setup", arch);
    auto oobe = shell.append_child("OOBE");
    text(oobe, "HideEULAPage", "true");
    text(oobe, "HideOnlineAccountScreens", "true");
    text(oobe, "HideWirelessSetupInOOBE", "true");
    text(oobe, "ProtectYourPC", "3");
    auto account = added(shell.append_child("UserAccounts").append_child("LocalAccounts"), "LocalAccount");
    // The account is local and an administrator. Its user name serves as both the login name and
    // the name shown.
    passwordElement(account, input.password);
    text(account, "DisplayName", input.userName);
    text(account, "Group", "Administrators");
    text(account, "Name", input.userName);

    std::ostringstream out;
    // The encoding has to agree with the "utf-8" in the declaration above, or a reader would
    // misread names outside ASCII.
    document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}
