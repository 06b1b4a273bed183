#pragma once

#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/HotKeySpec.h"
#include "QuillmoorKit/Control/CLIInstaller.h"
#include "QuillmoorKit/Rules/WindowCloseAction.h"
#include "QuillmoorKit/Runtime/KeepAwakePolicy.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// How the library shelf shows its items; stored under "library.layout".
enum class ShelfLayout { grid, list };
std::string_view toString(ShelfLayout layout);
std::optional<ShelfLayout> shelfLayout(std::string_view raw);

// The application shell's preferences. A missing value, a value of the wrong type and an unknown
// text all read as the key's default.
namespace AppPreferences {
    inline constexpr const char* menuBarShownKey = "menuBar.shown";
    inline constexpr const char* hideWhenHeadlessKey = "dock.hideWhenHeadless";
    inline constexpr const char* switcherHotKeyKey = "switcher.hotKey";
    inline constexpr const char* cliLocationKey = "cli.location";
    inline constexpr const char* sshUserPrefix = "connect.sshUser.";
    inline constexpr const char* terminalKey = "connect.terminal";
    inline constexpr const char* batterySuspendKey = "energy.batterySuspend";
    inline constexpr const char* batteryThresholdKey = "energy.batteryThreshold";
    inline constexpr const char* recordsSoundKey = "capture.recordsSound";
    inline constexpr const char* closeActionKey = "vmWindow.closeAction";
    inline constexpr const char* layoutKey = "library.layout";
    inline constexpr const char* keepAwakeKey = "energy.keepAwake";
    inline constexpr const char* tintsBorderKey = "vmWindow.tintsBorderWithTagColor";

    bool showsMenuBarItem(const Preferences& store);
    // Nothing stored (or no text): ⌃⌥V; an empty text: the user removed it; malformed: none.
    std::optional<HotKeySpec> switcherHotKey(const Preferences& store);
    // Stores the chord's text, or an empty text for none so that the default stays away.
    void setSwitcherHotKey(Preferences& store, const std::optional<HotKeySpec>& spec);
    CLIInstaller::Location cliLocation(const Preferences& store);
    // The desktop entry of the terminal SSH sessions open in (TerminalApps::chosen decides whether
    // it is still there); none for the system's default terminal.
    std::optional<std::string> terminalID(const Preferences& store);
    bool suspendsOnBattery(const Preferences& store);
    bool recordsSound(const Preferences& store);
    ShelfLayout layout(const Preferences& store);
    WindowCloseAction windowCloseAction(const Preferences& store);
    void setWindowCloseAction(Preferences& store, WindowCloseAction action);
    KeepAwakeMode keepAwake(const Preferences& store);
    // The battery percentage that suspends VMs; a stored value below 1 reads as 10.
    int64_t batteryThreshold(const Preferences& store);

    // The user name for SSH into a VM: the stored one, else the login name in lower case when that
    // is a valid user name, else none. A stored name may be one the user was warned about: it only
    // reaches ssh through SSHTarget, which refuses an unsafe one and quotes the rest.
    std::optional<std::string> sshUser(const Preferences& store, const UUID& vm, const std::string& loginName);
    std::optional<std::string> sshUser(const Preferences& store, const UUID& vm);
    // Trims spaces and tabs; an empty result removes the key. A name that isn't a valid user name is
    // stored too: the field warns, and the user decides.
    void setSSHUser(Preferences& store, const std::string& user, const UUID& vm);
    // This user's login name.
    std::string loginName();
}

}
