#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Core/Preferences.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace qm {

// The one form in which a failure reaches the user. It is itself an error whose text is its message.
class VMProblem : public Error {
public:
    // The one action offered besides dismissing.
    struct Recovery {
        enum class Kind { openURL, retry, stopOtherMacVMs, discardSavedState, none };
        Kind kind = Kind::none;
        // Only for `openURL`: the button's label and the address it opens.
        std::string title;
        std::string url;

        static Recovery openURL(std::string title, std::string url)
        {
            return { Kind::openURL, std::move(title), std::move(url) };
        }
        static Recovery retry() { return { Kind::retry, {}, {} }; }
        static Recovery stopOtherMacVMs() { return { Kind::stopOtherMacVMs, {}, {} }; }
        static Recovery discardSavedState() { return { Kind::discardSavedState, {}, {} }; }
        static Recovery none() { return { Kind::none, {}, {} }; }

        bool operator==(const Recovery&) const = default;
    };

    VMProblem(std::string title, std::string message, Recovery recovery = Recovery::none(),
        std::optional<std::string> underlying = std::nullopt);

    const std::string& title() const { return m_title; }
    const std::string& message() const { return m_message; }
    const Recovery& recovery() const { return m_recovery; }
    // The text of the error behind the problem; absent for problems the system states on its own.
    const std::optional<std::string>& underlying() const { return m_underlying; }

    void setTitle(std::string title) { m_title = std::move(title); }
    // Keeps the error's text equal to the message.
    void setMessage(std::string message);
    void setRecovery(Recovery recovery) { m_recovery = std::move(recovery); }
    void setUnderlying(std::optional<std::string> underlying) { m_underlying = std::move(underlying); }
    // A command that mends it, shown on a line of its own below the message, to be copied whole.
    const std::optional<std::string>& command() const { return m_command; }
    void setCommand(std::optional<std::string> command) { m_command = std::move(command); }

    bool operator==(const VMProblem& other) const
    {
        return m_title == other.m_title && m_message == other.m_message && m_recovery == other.m_recovery
            && m_underlying == other.m_underlying && m_command == other.m_command;
    }

    // Two macOS VMs already run, so a third can't start.
    static const VMProblem& tooManyMacVMs();
    // A guest macOS newer than this host supports; `version` goes into the title when given.
    static VMProblem guestMacOSTooNew(const std::optional<std::string>& version);

    // The address of Apple's developer downloads page, an endpoint setting under
    // `developerDownloadsURLKey`. A value that isn't an http or https address gives the default.
    static std::string developerDownloadsURL(const Preferences& preferences);
    // The application's value, read once from the user's preferences on first use.
    static const std::string& developerDownloadsURL();
    static constexpr const char* developerDownloadsURLKey = "endpoints.developerDownloadsURL";
    static constexpr const char* defaultDeveloperDownloadsURL = "https://developer.apple.com/download/";

private:
    std::string m_title;
    std::string m_message;
    Recovery m_recovery;
    std::optional<std::string> m_underlying;
    std::optional<std::string> m_command;
};

}

template <> struct std::hash<qm::VMProblem> {
    size_t operator()(const qm::VMProblem& problem) const noexcept;
};
