/*
 * Reads and writes the shell's settings in a Preferences store that the caller passes in; nothing
 * is cached, so each getter sees the store as it is now. Text settings go through storedText,
 * which turns a missing or non-text value into nullopt, and each getter then picks its own
 * fallback. Per-VM values use a key built by vmKey, which the reader and the writer must share.
 */
#include "QuillmoorKit/Shell/ShellPreferences.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"
#include "QuillmoorKit/Runtime/PowerReading.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <pwd.h>
#include <unistd.h>

namespace qm {

std::string_view toString(ShelfLayout layout)
{
    return layout == ShelfLayout::list ? "list" : "grid";
}

// The match is exact, so "Grid" gives nullopt. The texts must stay the same as those toString
// writes.
std::optional<ShelfLayout> shelfLayout(std::string_view raw)
{
    if (raw == "grid")
        return ShelfLayout::grid;
    if (raw == "list")
        return ShelfLayout::list;
    return std::nullopt;
}

namespace AppPreferences {

    namespace {
        std::string vmKey(const char* prefix, const UUID& vm)
        {
            return prefix + vm.text();
        }

        // An empty text comes back as a value, not as nullopt: switcherHotKey needs that
        // difference, while terminalID and sshUser test for emptiness themselves.
        std::optional<std::string> storedText(const Preferences& store, const std::string& key)
        {
            auto value = store.value(key);
            if (!value || !value->is_string())
                return std::nullopt;
            return value->get<std::string>();
        }
    }

    bool showsMenuBarItem(const Preferences& store)
    {
        return store.boolValue(menuBarShownKey, true);
    }

    std::optional<HotKeySpec> switcherHotKey(const Preferences& store)
    {
        return HotKeySpec::switcherFromStored(storedText(store, switcherHotKeyKey));
    }

    void setSwitcherHotKey(Preferences& store, const std::optional<HotKeySpec>& spec)
    {
        store.setValue(switcherHotKeyKey, spec ? spec->storageText() : std::string());
    }

    CLIInstaller::Location cliLocation(const Preferences& store)
    {
        // An empty optional never equals the literal, so a missing value falls to userLocal like
        // any other text.
        return storedText(store, cliLocationKey) == "usrLocal" ? CLIInstaller::Location::usrLocal
                                                               : CLIInstaller::Location::userLocal;
    }

    std::optional<std::string> terminalID(const Preferences& store)
    {
        auto stored = storedText(store, terminalKey);
        if (!stored || stored->empty())
            return std::nullopt;
        return stored;
    }

    bool suspendsOnBattery(const Preferences& store)
    {
        return store.boolValue(batterySuspendKey, true);
    }
    bool recordsSound(const Preferences& store)
    {
        return store.boolValue(recordsSoundKey, true);
    }

    ShelfLayout layout(const Preferences& store)
    {
        auto text = storedText(store, layoutKey);
        // Two fallbacks are needed: one for no stored text, one for a text shelfLayout doesn't
        // know.
        return text ? shelfLayout(*text).value_or(ShelfLayout::grid) : ShelfLayout::grid;
    }

    WindowCloseAction windowCloseAction(const Preferences& store)
    {
        auto text = storedText(store, closeActionKey);
        return text ? fromString<WindowCloseAction>(*text).value_or(WindowCloseAction::ask) : WindowCloseAction::ask;
    }

    void setWindowCloseAction(Preferences& store, WindowCloseAction action)
    {
        store.setValue(closeActionKey, std::string(toString(action)));
    }

    KeepAwakeMode keepAwake(const Preferences& store)
    {
        return KeepAwakeModes::fromPreference(storedText(store, keepAwakeKey));
    }

    int64_t batteryThreshold(const Preferences& store)
    {
        auto value = store.value(batteryThresholdKey);
        // Zero stands for "nothing usable" and is below 1, so effectiveThreshold turns it into the
        // default.
        int64_t stored = 0;
        // A fraction is cut toward zero: 15.9 reads as 15, and 0.5 as 0, hence the default. The
        // finite and 1e15 checks come before the cast because converting a double that int64_t
        // can't hold is undefined.
        if (value && value->is_number_integer())
            stored = value->get<int64_t>();
        else if (value && value->is_number_float() && std::isfinite(value->get<double>())
            && std::abs(value->get<double>()) < 1e15)
            stored = int64_t(value->get<double>());
        return LowBatteryTrigger::effectiveThreshold(stored);
    }

    std::optional<std::string> sshUser(const Preferences& store, const UUID& vm, const std::string& login)
    {
        // A stored name is returned unchecked; only the login fallback below has to pass
        // isValidUser.
        if (auto stored = storedText(store, vmKey(sshUserPrefix, vm)); stored && !stored->empty())
            return stored;
        std::string lower = login;
        // The lambda takes unsigned char because tolower is undefined for negative char values.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (SSHTarget::isValidUser(lower))
            return lower;
        return std::nullopt;
    }

    std::optional<std::string> sshUser(const Preferences& store, const UUID& vm)
    {
        return sshUser(store, vm, loginName());
    }

    void setSSHUser(Preferences& store, const std::string& user, const UUID& vm)
    {
        // Only the ends are trimmed. Input of nothing but spaces removes the key, so sshUser goes
        // back to the login name.
        std::string trimmed(Text::trimmed(user, Text::spacesAndTabs));
        if (trimmed.empty())
            store.remove(vmKey(sshUserPrefix, vm));
        else
            store.setValue(vmKey(sshUserPrefix, vm), trimmed);
    }

    std::string loginName()
    {
        // Looks up the effective user. The entry may be missing, and it lives in storage that a
        // later call can overwrite, so the name is returned as a copy.
        if (auto* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
            return entry->pw_name;
        return {};
    }

}

}
