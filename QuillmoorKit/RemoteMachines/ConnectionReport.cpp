/*
 * Turns the outcome of a connection test into lines of advice and at most one tip. The report
 * starts from the name lookup and stops there if no address was found; otherwise it goes through
 * SSH, Remote Desktop and Screen Sharing, in that order, for the checks that were made. All of
 * them write through one shared writer that keeps the first tip, so the order of the calls also
 * ranks the tips. A separate check up front settles the cases that need no network.
 */
#include "QuillmoorKit/RemoteMachines/ConnectionReport.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionProbe.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

    using Tone = ConnectionReport::Tone;

    constexpr size_t shownGreetingLength = 40;

    // Appends lines; only the first tip offered is kept.
    struct ReportWriter {
        ConnectionReport report;
        void add(Tone tone, std::string text, std::optional<std::string> tip = std::nullopt)
        {
            // The line is always added, while its tip may lose to an earlier one.
            report.lines.push_back({ tone, std::move(text) });
            offer(std::move(tip));
        }
        void offer(std::optional<std::string> tip)
        {
            // An empty offer leaves the place free for a later tip.
            if (!report.tip && tip)
                report.tip = std::move(tip);
        }
    };

    std::string inQuotes(std::string_view text)
    {
        return "“" + std::string(text) + "”";
    }

    // Makes text sent by the server fit to show inside a sentence. Filtering comes before
    // trimming, so spaces that stood behind control characters go too. What is left is ASCII, so
    // the cut at 40 bytes can't split a character: 60 letters become 40 and "…".
    std::string shownGreeting(std::string_view greeting)
    {
        std::string printable = ConnectionReporter::printableASCII(greeting);
        std::string shown(Text::trimmed(printable, Text::spacesAndTabs));
        if (shown.size() > shownGreetingLength)
            shown = shown.substr(0, shownGreetingLength) + "…";
        return shown;
    }

    // The advice follows the system set for the machine, because this is used when SSH was refused
    // and there is no greeting to guess from.
    std::string sshServerTip(RemoteOS os)
    {
        switch (os) {
        case RemoteOS::windows:
            return "On Windows: Settings ▸ System ▸ Optional features ▸ add “OpenSSH Server”, then start the sshd "
                   "service.";
        case RemoteOS::macOS:
            return "On the Mac: System Settings ▸ General ▸ Sharing ▸ Remote Login.";
        case RemoteOS::linux:
        case RemoteOS::other:
            break;
        }
        return "Install and start the SSH server, e.g. “sudo apt install openssh-server”.";
    }

    std::string windowsFirewallTip(int64_t port)
    {
        return "Check Windows Defender Firewall allows TCP " + std::to_string(port)
            + " on this network (Private vs Public).";
    }

    // Adds exactly one line for the SSH check. The first switch deals with ports that didn't open,
    // the second with open ports that sent no line; past both there is a greeting, which either
    // parsed as an SSH banner or didn't.
    void writeSSH(ReportWriter& writer, const RemoteMachine& machine, const std::string& address,
        const PortCheck& check, const std::optional<SSHBanner>& banner)
    {
        std::string port = std::to_string(machine.port);
        std::string endpoint = ConnectionReporter::endpoint(address, machine.port);
        switch (check.kind) {
        case PortCheck::Kind::failed:
            writer.add(Tone::failure, "Couldn't connect to " + endpoint + ": " + check.message);
            return;
        case PortCheck::Kind::refused:
            writer.add(
                Tone::failure, "Host is up, but SSH isn't running on port " + port + ".", sshServerTip(machine.os));
            return;
        case PortCheck::Kind::timedOut: {
            // A hint for the hosting provider comes first, then one for Windows, then the general
            // one, so a timeout always offers a tip.
            auto tip = firewallHint(machine.provider, machine.port);
            if (!tip) {
                tip = machine.os == RemoteOS::windows
                    ? windowsFirewallTip(machine.port)
                    : "The machine may be off, or a firewall is blocking port " + port + ".";
            }
            writer.add(Tone::failure, "Can't reach " + endpoint + ": no answer.", tip);
            return;
        }
        case PortCheck::Kind::noRoute:
            // Shows the bare address, without port or brackets, since the route and not the port
            // is at fault.
            writer.add(Tone::failure, "No route to " + address + ". Check the address, your network or VPN.");
            return;
        case PortCheck::Kind::open:
            break;
        }
        switch (check.greeting.kind) {
        case PortCheck::Greeting::Kind::closed:
            writer.add(Tone::warning,
                endpoint
                    + " accepted, then hung up. The server may be limiting connections (fail2ban, too many attempts).");
            return;
        case PortCheck::Greeting::Kind::silent:
        case PortCheck::Greeting::Kind::notRead:
            writer.add(Tone::warning,
                "Port " + port + " is open but didn't greet like an SSH server. Is this the right port?");
            return;
        case PortCheck::Greeting::Kind::line:
            break;
        }
        // The banner was parsed from this same greeting by the caller; without one, the greeting
        // is quoted so that the user can see what answered.
        if (banner) {
            writer.add(Tone::success,
                "Reached " + banner->summary() + " in " + ConnectionReporter::latencyText(check.latency) + ".");
            return;
        }
        writer.add(Tone::warning,
            "Port " + port + " answered, but not with SSH (" + inQuotes(shownGreeting(check.greeting.text))
                + "). Is this the right port?");
    }

    // Trouble here is a warning and not a failure, so it can't by itself make the whole report a
    // failure. No greeting is looked at: an open port is enough.
    void writeRemoteDesktop(ReportWriter& writer, const RemoteMachine& machine, const PortCheck& check)
    {
        std::string port = std::to_string(machine.rdpPort);
        switch (check.kind) {
        case PortCheck::Kind::open:
            writer.add(Tone::success, "Remote Desktop is answering on port " + port + ".");
            return;
        case PortCheck::Kind::refused:
            writer.add(Tone::warning, "Remote Desktop is off (port " + port + " refused).",
                "On Windows: Settings ▸ System ▸ Remote Desktop ▸ On. Windows Home can't host Remote Desktop.");
            return;
        case PortCheck::Kind::failed:
        case PortCheck::Kind::timedOut:
        case PortCheck::Kind::noRoute:
            break;
        }
        // Failed, timed out and no route share one wording. The tip names the Remote Desktop port,
        // but shows only if the SSH check offered none.
        auto tip = firewallHint(machine.provider, machine.rdpPort);
        writer.add(Tone::warning, "Remote Desktop port " + port + " didn't answer.",
            tip ? tip : windowsFirewallTip(machine.rdpPort));
    }

    // Takes the system to consider separately from the machine, because the greeting may have
    // shown another one than the machine's settings.
    void writeScreenSharing(
        ReportWriter& writer, const RemoteMachine& machine, const PortCheck& check, RemoteOS considered)
    {
        std::string port = std::to_string(machine.screenSharingPort().value_or(RemoteMachine::defaultVNCPort));
        if (check.isOpen()) {
            writer.add(Tone::success, "Screen Sharing (VNC) is answering on port " + port + ".");
            return;
        }
        std::optional<std::string> tip;
        // The Mac advice would mislead on any other system, so those get the line without a tip.
        if (considered == RemoteOS::macOS)
            tip = "On the Mac: System Settings ▸ General ▸ Sharing ▸ Screen Sharing.";
        writer.add(Tone::warning,
            "Screen Sharing port " + port
                + " isn't reachable directly. “Open via SSH Tunnel” still works if VNC listens on the server.",
            tip);
    }

}

// Looks for the worst tone first, so one failure outweighs any number of warnings and successes.
ConnectionReport::Tone ConnectionReport::overallTone() const
{
    auto has = [this](Tone tone) {
        return std::any_of(lines.begin(), lines.end(), [tone](const Line& line) { return line.tone == tone; });
    };
    if (has(Tone::failure))
        return Tone::failure;
    if (has(Tone::warning))
        return Tone::warning;
    return Tone::success;
}

// Returns a finished report when a test is pointless, or nothing when the probe should go ahead.
// The proxy question comes first, so a machine behind a jump host gets that answer whatever its
// host field holds.
std::optional<ConnectionReport> RemoteConnectionProbe::precheck(const RemoteMachine& machine)
{
    if (machine.goesThroughProxy())
        return ConnectionReporter::jumpHostReport(machine.sshAlias ? *machine.sshAlias : machine.name);
    // An empty host is only a warning, as the entry is incomplete rather than wrong. The three
    // empty braces are the tip, the detected system and the banner.
    if (machine.host.empty())
        return ConnectionReport { { { Tone::warning, "No host name to test. Enter the host, or use Open SSH." } }, {},
            {}, {} };
    if (!SSHTarget::isValidHost(machine.host))
        return ConnectionReport { { { Tone::failure, inQuotes(machine.host) + " isn't a host name or IP address." } },
            {}, {}, {} };
    return std::nullopt;
}

namespace ConnectionReporter {

    // Expects the result of a probe of this same machine: names and ports in the text come from
    // the machine, the address and outcomes from the result.
    ConnectionReport report(const RemoteMachine& machine, const ConnectionProbeResult& result)
    {
        ReportWriter writer;
        using Resolution = ConnectionProbeResult::Resolution;
        switch (result.resolution.kind) {
        case Resolution::Kind::failed:
            writer.add(Tone::failure, "Couldn't look up " + inQuotes(machine.host) + ": " + result.resolution.message,
                "Check your internet connection or VPN.");
            // Without an address there is nothing to say about ports, and the detected system and
            // banner stay empty.
            return writer.report;
        case Resolution::Kind::notFound: {
            std::optional<std::string> tip;
            if (machine.provider != RemoteProvider::other)
                tip = "Copy the External IP from the " + title(machine.provider) + " console.";
            writer.add(Tone::failure,
                "Can't find " + inQuotes(machine.host) + ". Check the spelling, or use the IP address.", tip);
            return writer.report;
        }
        case Resolution::Kind::resolved:
            break;
        }

        std::optional<SSHBanner> banner;
        // Only an open port that sent a line has a greeting to parse.
        if (result.ssh && result.ssh->isOpen() && result.ssh->greeting.kind == PortCheck::Greeting::Kind::line)
            banner = SSHBanner::parse(result.ssh->greeting.text);
        std::optional<RemoteOS> detected = banner ? banner->guessedOS() : std::nullopt;
        // What the server says of itself outweighs the setting, which is used when the greeting
        // gives no clue.
        RemoteOS considered = detected.value_or(machine.os);

        if (result.ssh)
            writeSSH(writer, machine, result.resolution.address, *result.ssh, banner);
        if (result.remoteDesktop)
            writeRemoteDesktop(writer, machine, *result.remoteDesktop);
        if (result.screenSharing)
            writeScreenSharing(writer, machine, *result.screenSharing, considered);
        // Offered last, so a tip about a real problem wins. It needs a working SSH banner and no
        // user name, and is left out for an alias, whose SSH configuration may name the user.
        if (banner && machine.user.empty() && !machine.sshAlias)
            writer.offer(userHint(machine.provider));
        writer.report.detectedOS = detected;
        writer.report.banner = banner;
        return writer.report;
    }

    std::string endpoint(std::string_view address, int64_t port)
    {
        // The brackets keep the port apart from the colons of an IPv6 address:
        // "[2001:db8::1]:2222".
        std::string host = SSHTarget::isValidIPv6(address) ? "[" + std::string(address) + "]" : std::string(address);
        return host + ":" + std::to_string(port);
    }

    std::string latencyText(double seconds)
    {
        // 0.0125 s is 12.5 ms and rounds up to 13; 0.0002 s rounds to 0 and is raised to 1.
        double milliseconds = std::max(1.0, std::round(seconds * 1000));
        return std::to_string(static_cast<int64_t>(milliseconds)) + " ms";
    }

    std::string printableASCII(std::string_view text)
    {
        std::string printable;
        for (char c : text) {
            // Bytes above 0x7E fail the test whether char is signed (negative) or unsigned (too
            // large), so no piece of a UTF-8 sequence gets through.
            if (c >= 0x20 && c <= 0x7E)
                printable += c;
        }
        return printable;
    }

    ConnectionReport jumpHostReport(std::string_view shownName)
    {
        return { { { Tone::warning,
                     inQuotes(shownName)
                         + " connects through a jump host, so it can't be tested directly. Use Open SSH." } },
            {}, {}, {} };
    }

}

}
