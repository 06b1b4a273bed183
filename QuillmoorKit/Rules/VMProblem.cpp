/*
 * Builds the user-facing problem values, keeps the inherited error text in step with the message,
 * and picks the download address that one of the ready-made problems offers. guestMacOSTooNew
 * takes that address from the cached overload of developerDownloadsURL, which calls the overload
 * that reads and checks the preference.
 */
#include "QuillmoorKit/Rules/VMProblem.h"

#include <functional>

namespace qm {

VMProblem::VMProblem(std::string title, std::string message, Recovery recovery, std::optional<std::string> underlying)
    : Error(message)
    , m_title(std::move(title))
    , m_message(std::move(message))
    , m_recovery(std::move(recovery))
    , m_underlying(std::move(underlying))
{
}

void VMProblem::setMessage(std::string message)
{
    // Assigns only the base part, which leaves the title, recovery and other members alone. It has
    // to come before the move, which may leave the parameter empty.
    static_cast<Error&>(*this) = Error(message);
    m_message = std::move(message);
}

const VMProblem& VMProblem::tooManyMacVMs()
{
    static const VMProblem problem("Two macOS VMs Are Already Running",
        "macOS allows only two macOS VMs at a time. Shut one down, then try again.", Recovery::stopOtherMacVMs());
    return problem;
}

VMProblem VMProblem::guestMacOSTooNew(const std::optional<std::string>& version)
{
    auto title = version ? "macOS " + *version + " Can't Run Here Yet" : std::string("This macOS Can't Run Here Yet");
    return VMProblem(std::move(title), "Needs a Mac with a newer macOS, or Apple's device support files.",
        Recovery::openURL("Open Apple Developer Downloads", developerDownloadsURL()));
}

std::string VMProblem::developerDownloadsURL(const Preferences& preferences)
{
    auto url = preferences.stringValue(developerDownloadsURLKey, defaultDeveloperDownloadsURL);
    // Only a web page: the address is handed to the system's opener.
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return defaultDeveloperDownloadsURL;
    return url;
}

const std::string& VMProblem::developerDownloadsURL()
{
    // Read once, so a preference changed later has no effect until the program starts again.
    static const std::string url = developerDownloadsURL(Preferences::standard());
    return url;
}

}

// Covers the same fields as operator==, so equal problems hash alike. A field must not be added
// here without being compared there.
size_t std::hash<qm::VMProblem>::operator()(const qm::VMProblem& problem) const noexcept
{
    std::hash<std::string> text;
    size_t h = text(problem.title());
    h = h * 31 + text(problem.message());
    h = h * 31 + static_cast<size_t>(problem.recovery().kind);
    h = h * 31 + text(problem.recovery().title);
    h = h * 31 + text(problem.recovery().url);
    // Adding 1 to a present text keeps an empty one apart from a missing one, which counts as 0,
    // in nearly all cases.
    h = h * 31 + (problem.underlying() ? text(*problem.underlying()) + 1 : 0);
    h = h * 31 + (problem.command() ? text(*problem.command()) + 1 : 0);
    return h;
}
